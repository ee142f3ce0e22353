#include "test_support/overbooked_disk.hpp"

#include <sys/mount.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "run_program.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::string program(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
  throw std::runtime_error(std::string(name) + " not found (install e2fsprogs and mount)");
}

}  // namespace

OverbookedDisk::OverbookedDisk(fs::path folder, std::size_t room, std::size_t size) : folder_(std::move(folder)) {
  below_.emplace(folder_.string() + ".blocks", room);
  const fs::path image = below_->folder() / "image";
  const fs::path log = below_->folder() / "made.log";
  std::ofstream(image, std::ios::binary).close();
  fs::resize_file(image, size);  // sparse: its blocks take room below only once written
  fs::create_directories(folder_);
  // No journal: a failed flush then reaches the writer as it stands, and the file system
  // stays writable for the next try.
  if (run_program({program("mkfs.ext4"), "-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=1", image.string()},
                  log) != 0 ||
      run_program({program("mount"), "-o", "loop", image.string(), folder_.string()}, log) != 0) {
    std::ifstream in(log);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    throw std::runtime_error("cannot mount an overbooked disk on " + folder_.string() + ": " + said);
  }
  fs::permissions(folder_, fs::perms::all);
}

OverbookedDisk::~OverbookedDisk() {
  // Lazily, as the disk below: its loop device goes once the last user lets go.
  (void)::umount2(folder_.c_str(), MNT_DETACH);
  const fs::path blocks = below_->folder();
  below_.reset();
  std::error_code ignored;
  fs::remove(blocks, ignored);
}

}  // namespace test_support
