#pragma once
// The stored files that uploads in flight rely on. Concurrent uploads of the same bytes
// meet on the same paths (the stored file and its converted copy): one caller's clean-up
// after losing the insert, the parse job settling the document's working file, or a
// deletion of the document those bytes had must not take a file away while another caller
// still reads it or is about to record it. A removal asked meanwhile waits for the last
// holder, and a deletion leaves held files to the upload that holds them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace pipeline_job::file_holds {

// One caller's hold on `path`, taken before it writes or looks for the file and let go
// once its document is settled (recorded, answered with another, or refused).
class Hold {
 public:
  explicit Hold(std::filesystem::path path);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::string path_;
};

// Removes the file at `path` and the folders it leaves empty, now when no caller holds
// it, else once the last holder lets go. The cause when the removal now failed; a later
// removal's failure is logged under `target`. Blocking.
std::error_code remove_when_free(const std::filesystem::path& path, const char* target);

// A deletion's removal of files whose rows are gone, begun before it looks whether a
// document holds their content again: a file a caller holds, or held at any time since
// the scope began, is left to that caller, which stores it for a document of its own.
class RemovalScope {
 public:
  RemovalScope();
  ~RemovalScope();
  RemovalScope(const RemovalScope&) = delete;
  RemovalScope& operator=(const RemovalScope&) = delete;

  // False when the file is left; a failure is logged under `target`. Blocking.
  bool remove_unless_held(const std::filesystem::path& path, const char* target) const;

 private:
  std::uint64_t since_;
};

}  // namespace pipeline_job::file_holds
