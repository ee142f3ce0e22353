# The two entry points of the README. Both run the set-up first.
BUILD ?= build
SAN_BUILD ?= build-asan
# One compile job per core, but no more than the memory holds (heavy units take ~2 GiB).
JOBS ?= $(shell m=$$(awk '/MemTotal/ {print int($$2 / 2097152)}' /proc/meminfo); n=$$(nproc); echo $$(( m < n ? (m > 0 ? m : 1) : n )))
# The components whose tests also run under AddressSanitizer and UndefinedBehaviorSanitizer.
SAN_LABELS ?= ^(blocking|async-sync|compound_file|vector-server|server|app|libfendrel|chunk-splitter|arvelle|search|pipeline-job|paper-citation)$$
# Reports go to files so that those of the programs the tests start are seen too.
SAN_REPORTS = $(CURDIR)/$(SAN_BUILD)/sanitizer-reports
ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: setup build run test test-sanitized bench clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/app/velmora $(ARGS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The tests of the components above under the sanitizers (run by .ci/run after `make
# test`). Only their test programs are built (tests_<component>); each test program
# depends on the programs it starts.
test-sanitized: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target $$(ctest --test-dir $(SAN_BUILD) -N -L '$(SAN_LABELS)' | \
	  sed -n 's/^ *Test *#[0-9]*: \([^.]*\)\..*$$/tests_\1/p' | sort -u)
	@rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS)
	@ASAN_OPTIONS=$(ASAN_OPTIONS):log_path=$(SAN_REPORTS)/asan UBSAN_OPTIONS=$(UBSAN_OPTIONS):log_path=$(SAN_REPORTS)/ubsan \
	  ctest --test-dir $(SAN_BUILD) -j $(JOBS) -L '$(SAN_LABELS)' --output-on-failure; status=$$?; \
	  if [ -n "$$(ls -A $(SAN_REPORTS))" ]; then cat $(SAN_REPORTS)/*; echo "sanitizer reports above"; exit 1; fi; \
	  exit $$status

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
