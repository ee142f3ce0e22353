// A file's digest, read a piece at a time, is the digest of its bytes held whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "test_support/temp_dir.hpp"
#include "utils/file_digest.hpp"
#include "utils/str.hpp"

namespace {

using utils::file_digest::Kind;

TEST(FileDigest, IsTheDigestOfTheBytesHeldWhole) {
  test_support::TempDir dir;
  // Sizes about the reading piece: none, less than one, one exactly, several and a part.
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{65536}, std::size_t{3 * 65536 + 17}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const std::string path = (dir.path() / "file").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto md5 = utils::file_digest::of_file(path, Kind::md5);
    ASSERT_TRUE(md5) << md5.error();
    EXPECT_EQ(*md5, utils::str::md5sum(bytes));
    // Read by position: the descriptor's place is where the caller left it.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, static_cast<off_t>(size / 2), SEEK_SET);
    EXPECT_EQ(utils::file_digest::of_descriptor(fd, Kind::md5).value_or(""), *md5);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(size / 2));
    ::close(fd);
  }
  std::ofstream(dir.path() / "abc", std::ios::binary) << "abc";
  EXPECT_EQ(utils::file_digest::of_file((dir.path() / "abc").string(), Kind::sha256).value_or(""),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(utils::file_digest::of_file(missing, Kind::sha256).error(), missing + ": No such file or directory");
}

}  // namespace
