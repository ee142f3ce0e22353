#include "velmora_utils/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tracing/tracing.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;

namespace velmora_utils::log {
namespace {

constexpr const char* kTarget = "velmora_utils::log";

// "YYYY-MM-DD" as a calendar date, or nothing.
std::optional<std::chrono::sys_days> parse_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(std::stoi(text.substr(0, 4))),
                                         std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                                         std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

bool should_delete(const std::string& name, std::int64_t days, std::chrono::sys_days today) {
  const auto dot = name.rfind('.');
  // A leading dot alone (".hidden") is part of the name, not an extension.
  if (dot == std::string::npos || dot == 0) return true;
  const std::string extension = name.substr(dot + 1);
  const std::string stem = name.substr(0, dot);
  if (extension == "log") return false;
  if (stem.size() < 3 || stem.compare(stem.size() - 3, 3, "log") != 0) return true;
  auto date = parse_date(extension);
  if (!date) return true;
  return (today - *date).count() > days;
}

// The export folder belongs to this user alone, so nobody can plant a link where the archive goes.
tl::expected<fs::path, std::string> private_export_dir(const AppHandle& app) {
  const fs::path dir = path::tmp_dir_inner(app) / (app.identifier + "-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return tl::unexpected(std::string("export folder is not private"));
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

void clean_old_log_at(const AppHandle& app, std::int64_t days, std::chrono::sys_days today) {
  const fs::path dir = path::app_log_dir_inner(app);
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    TRACE_INFO(kTarget, "log path is not exits yet, will not clean");
    return;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const fs::path file = it->path();
    if (!should_delete(file.filename().string(), days, today)) continue;
    TRACE_INFO(kTarget, "Removing old log file: {}", file.string());
    std::error_code rm_ec;
    if (!fs::remove(file, rm_ec) && rm_ec)
      TRACE_ERROR(kTarget, "Failed to remove file {}: {}", file.string(), rm_ec.message());
  }
}

void clean_old_log(const AppHandle& app, std::int64_t days) {
  // Daily files are named by their UTC date, so "today" is the UTC date too.
  clean_old_log_at(app, days, std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

tl::expected<fs::path, std::string> archive_log(const AppHandle& app) {
  const fs::path log_dir = path::app_log_dir_inner(app);
  auto export_dir = private_export_dir(app);
  if (!export_dir) return tl::unexpected(export_dir.error());
  const fs::path archive_path = *export_dir / (app.identifier + ".zip");

  // Create the file exclusively (no link followed, owner-only), then let the zip writer fill it.
  ::unlink(archive_path.c_str());
  const int fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string error = std::strerror(errno);
    TRACE_ERROR(kTarget, "open file error {}. {}", archive_path.string(), error);
    return tl::unexpected(error);
  }
  ::close(fd);
  int zip_err = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_TRUNCATE, &zip_err);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_err);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    TRACE_ERROR(kTarget, "open file error {}. {}", archive_path.string(), text);
    return tl::unexpected(text);
  }
  auto fail = [&](std::string text) -> tl::expected<fs::path, std::string> {
    zip_discard(archive);
    return tl::unexpected(std::move(text));
  };

  size_t added = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(log_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const fs::path file = it->path();
    std::string name = file.filename().string();
    if (name.empty()) name = "default.log";

    std::ifstream in(file, std::ios::binary);
    if (!in) {
      const std::string error = std::strerror(errno);
      TRACE_ERROR(kTarget, "open {} error. {}", file.string(), error);
      return fail(error);
    }
    // Copy what the file held when opened: today's file keeps growing while we read.
    in.seekg(0, std::ios::end);
    const auto length = static_cast<size_t>(in.tellg());
    in.seekg(0);
    void* data = std::malloc(length > 0 ? length : 1);
    if (length > 0 && !in.read(static_cast<char*>(data), static_cast<std::streamsize>(length))) {
      std::free(data);
      const std::string error = "failed to read the whole file";
      TRACE_ERROR(kTarget, "copy {} error. {}", file.string(), error);
      return fail(error);
    }
    zip_source_t* source = zip_source_buffer(archive, data, length, /*freep=*/1);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, 0100755u << 16) != 0 ||
        zip_file_set_dostime(archive, index, 0, (0 << 9) | (1 << 5) | 1, 0) != 0) {
      if (source != nullptr && index < 0) zip_source_free(source);
      const std::string error = zip_error_text(archive);
      TRACE_ERROR(kTarget, "compose {} error. {}", file.string(), error);
      return fail(error);
    }
    ++added;
  }
  if (added == 0) {
    // The zip writer removes an archive without entries; an empty export is still an archive.
    zip_discard(archive);
    static const char kEmptyZip[22] = {'P', 'K', 5, 6};
    std::ofstream(archive_path, std::ios::binary | std::ios::trunc).write(kEmptyZip, sizeof kEmptyZip);
    return archive_path;
  }
  if (zip_close(archive) != 0) {
    const std::string error = zip_error_text(archive);
    zip_discard(archive);
    TRACE_ERROR(kTarget, "compose {} error. {}", archive_path.string(), error);
    return tl::unexpected(error);
  }
  ::chmod(archive_path.c_str(), 0600);
  return archive_path;
}

}  // namespace velmora_utils::log
