/*
 * Opens an archive held in memory through libzip and inflates its entries by name, counting bytes
 * as they come out. The constructor refuses archives with too many entries, and read enforces the
 * size and ratio limits chunk by chunk. The running total lives in the object, so it spans all
 * reads, repeated ones included.
 */
#include "docx/zip_package.hpp"

#include <zip.h>

namespace libfendrel::docx {
namespace {

const char* const kBomb =
    "Zip bomb detected! The file would exceed the max. ratio of compressed file size to the size of the expanded data.";

}  // namespace

ZipPackage::ZipPackage(std::span<const std::uint8_t> bytes, ZipLimits limits) : limits_(limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, and it makes no copy: the caller's bytes must
    // outlive this object.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw PackageError("cannot read the package");
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        // On failure the source still belongs to the caller; on success the archive takes it over.
        zip_source_free(source);
        std::string message = std::string("not a readable zip package: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PackageError(message);
    }
    zip_error_fini(&error);
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > limits_.max_entries) {
        // The destructor does not run when a constructor throws, so the archive is released here.
        zip_discard(archive_);
        archive_ = nullptr;
        throw PackageError("package holds too many entries");
    }
}

ZipPackage::~ZipPackage() {
    if (archive_) zip_discard(archive_);
}

bool ZipPackage::has(const std::string& name) const {
    return zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

std::optional<std::vector<std::uint8_t>> ZipPackage::read(const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        throw PackageError("cannot read package entry " + name);
    }
    // An unknown compressed size counts as 0, which makes the ratio 0 and, under the default
    // limits, rejects the entry once past 1 MiB.
    const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) throw PackageError("cannot open package entry " + name);
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            zip_fclose(file);
            throw PackageError("corrupt package entry " + name);
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
        total_read_ += static_cast<std::uint64_t>(got);
        const bool too_big = out.size() > limits_.max_entry_bytes || total_read_ > limits_.max_total_bytes;
        // With the default ratio of 0.01, an entry of 20,000 compressed bytes may grow to about
        // 2,000,000 bytes before it is refused.
        const bool too_dense =
            out.size() > (1u << 20) &&
            static_cast<double>(compressed) / static_cast<double>(out.size()) < limits_.min_inflate_ratio;
        if (too_big || too_dense) {
            zip_fclose(file);
            throw PackageError(kBomb);
        }
    }
    zip_fclose(file);
    return out;
}

}  // namespace libfendrel::docx
