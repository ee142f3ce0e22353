#pragma once
// Read access to the entries of an OOXML package held in memory, with a guard
// against archives built to expand far beyond their size: entry count, bytes
// per entry, bytes in total and the expansion ratio are all bounded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;

namespace libfendrel::docx {

class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipLimits {
    std::size_t max_entries = 10000;
    std::uint64_t max_entry_bytes = 256ull << 20;
    std::uint64_t max_total_bytes = 1ull << 30;
    double min_inflate_ratio = 0.01;  // compressed / expanded, checked past 1 MiB
};

class ZipPackage {
public:
    // Throws PackageError when the bytes are no readable archive or hold too
    // many entries.
    explicit ZipPackage(std::span<const std::uint8_t> bytes, ZipLimits limits = {});
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    bool has(const std::string& name) const;
    // The entry's bytes, or nothing when absent; PackageError when it breaks
    // a limit or cannot be inflated.
    std::optional<std::vector<std::uint8_t>> read(const std::string& name);

private:
    zip* archive_ = nullptr;
    ZipLimits limits_;
    std::uint64_t total_read_ = 0;
};

}  // namespace libfendrel::docx
