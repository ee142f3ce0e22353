#pragma once
// A small file system of its own mounted on a folder for a test (tmpfs; the tests run
// as root), so that a disk can be filled and given space again without touching the
// machine's disks. Unmounted on destruction; throws std::runtime_error when it cannot
// be mounted (a test that needs it then fails, never passes unchecked).
#include <cstddef>
#include <filesystem>

namespace test_support {

class SmallDisk {
 public:
  // Mounts `bytes` of room on `folder` (made when missing; what it held is hidden until
  // the unmount).
  SmallDisk(std::filesystem::path folder, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Takes every free byte with a filler file: the next write finds the disk full.
  void fill();
  // Removes the filler: the disk has room again.
  void free_space();

 private:
  std::filesystem::path folder_;
  std::filesystem::path filler_;
};

}  // namespace test_support
