/*
 * Reads and rewrites the marker file that holds a directory's identity and file hashes. Reading
 * checks the text step by step and keeps "no marker" apart from "unusable marker", since callers
 * make a new identity for the first and stop on the second. Writing compares the new text with the
 * old and, if they differ, puts it in place through a temporary file in the same directory.
 * Failures come back as text that names the marker file.
 */
#include "marker.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "utils/strict_json_members.hpp"
#include "utils/utf8.hpp"

namespace pipeline_job::task::sync_folder::marker {
namespace {

namespace fs = std::filesystem;

tl::expected<std::optional<std::string>, std::string> read_text(const std::string& file) {
  std::error_code ec;
  // The status of the link itself is asked, so a link whose target is gone counts as present and
  // fails to open, where following it would report no marker.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("cannot open {}: {}", file, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return tl::unexpected(fmt::format("cannot read {}", file));
  return std::optional<std::string>(text.str());
}

}  // namespace

std::string path_in(const std::string& directory) {
  return (fs::path(directory) / conf::config()->dunmarsh_file).string();
}

// Only "hash" is required. A marker without "files", or with another type there, is accepted, so
// callers must check that member before using it.
tl::expected<std::optional<nlohmann::json>, std::string> read(const std::string& directory) {
  const std::string file = path_in(directory);
  auto text = read_text(file);
  if (!text) return tl::unexpected(text.error());
  if (!*text) return std::optional<nlohmann::json>();
  if (utils::utf8::find_invalid(**text)) return tl::unexpected(file + ": stream did not contain valid UTF-8");
  namespace sj = utils::strict_json;
  auto value = sj::parse(**text);
  if (!value) return tl::unexpected(file + ": not JSON: " + value.error());
  auto marker = sj::Members::of(*value, "Marker");
  if (!marker) return tl::unexpected(file + ": " + marker.error());
  // The value is read just to prove that it is there and is text; later get<std::string>() calls
  // on "hash" rely on this.
  if (auto hash = marker->get("hash", sj::read_string); !hash) return tl::unexpected(file + ": " + hash.error());
  return std::optional<nlohmann::json>(value->to_json());
}

tl::expected<void, std::string> write_if_changed(const std::string& directory, const nlohmann::json& object) {
  const std::string file = path_in(directory);
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default handler
  // would throw.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto old = read_text(file);
  // An old text that could not be read is no reason to stop: it just cannot be compared, and the
  // write goes on.
  if (old && *old && **old == text) return {};
  // A marker read moments ago may have been replaced by a link meanwhile: never write through one.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) return tl::unexpected(file + ": marker is a link");
  // Written beside it and renamed over it: a crash leaves the old marker or the new one,
  // never a cut one (which would stop the folder from syncing again).
  std::string temp = temp_prefix(file) + "XXXXXX";
  // mkostemp fills in the six X characters inside temp, so from here on temp is the real name that
  // unlink and rename need. Being in the marker's directory keeps the rename within one file
  // system.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(fmt::format("cannot write {}: {}", file, std::strerror(errno)));
  auto fail = [&](const char* step) {
    // The message is built first because close and unlink may overwrite errno.
    const std::string error = fmt::format("cannot {} {}: {}", step, file, std::strerror(errno));
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(error);
  };
  // A write may take just part of the text. If 60 of 100 bytes were taken, the next round starts
  // at byte 60 with 40 left; an interrupted call is repeated.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  struct stat old_mode {};
  // mkostemp creates the file with mode 0600, which the rename would pass on to the marker. The
  // old permissions are carried over instead: a mode of 0100664 masked with 07777 gives 0664. A
  // new marker gets 0644.
  const mode_t mode = ::stat(file.c_str(), &old_mode) == 0 ? (old_mode.st_mode & 07777) : 0644;
  // The data is flushed to disk before the rename, so that after a crash the marker's name does
  // not point at contents that were not stored.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail("write");
  // The fail helper would close the descriptor a second time, so this path removes the temporary
  // file itself.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return tl::unexpected(fmt::format("cannot write {}: {}", file, std::strerror(errno)));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string error = fmt::format("cannot write {}: {}", file, std::strerror(errno));
    ::unlink(temp.c_str());
    return tl::unexpected(error);
  }
  return {};
}

std::string temp_prefix(const std::string& marker_file) { return marker_file + ".tmp-"; }

}  // namespace pipeline_job::task::sync_folder::marker
