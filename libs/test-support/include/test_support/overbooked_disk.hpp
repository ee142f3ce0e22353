#pragma once
// A file system larger than the disk that holds its blocks, as a thin-provisioned volume
// is: an ext4 image on a small disk of its own (a SmallDisk), mounted through a loop
// device on a folder for a test (the tests run as root). Once the disk below is full,
// writes are still taken into memory and fail only when flushed (fsync answers "No
// space left on device"). Unmounted on destruction; throws std::runtime_error when it
// cannot be made (a test that needs it then fails, never passes unchecked).
#include <cstddef>
#include <filesystem>
#include <optional>

#include "test_support/small_disk.hpp"

namespace test_support {

class OverbookedDisk {
 public:
  // A file system of `size` bytes on `folder`, whose blocks have `room` bytes below (on
  // a folder beside it, named as it with ".blocks" added).
  OverbookedDisk(std::filesystem::path folder, std::size_t room, std::size_t size);
  ~OverbookedDisk();
  OverbookedDisk(const OverbookedDisk&) = delete;
  OverbookedDisk& operator=(const OverbookedDisk&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Takes the last free byte of the disk below: the next flush of new blocks fails.
  void fill() { below_->fill(); }
  void free_space() { below_->free_space(); }

 private:
  std::filesystem::path folder_;
  std::optional<SmallDisk> below_;
};

}  // namespace test_support
