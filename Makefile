# The two entry points of the README. Both run the set-up first.
BUILD ?= build
# One compile job per core, but no more than the memory holds (heavy units take ~2 GiB).
JOBS ?= $(shell m=$$(awk '/MemTotal/ {print int($$2 / 2097152)}' /proc/meminfo); n=$$(nproc); echo $$(( m < n ? (m > 0 ? m : 1) : n )))

.PHONY: setup build run test bench clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/app/velmora $(ARGS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)
