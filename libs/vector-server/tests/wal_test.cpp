// The write-ahead log: a torn tail is cut off at replay and writing goes on after it.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

#include "vector_server/wal.hpp"
#include "points.pb.h"

namespace vector_server {
namespace {

qdrant::DeletePoints record(const std::string& name) {
  qdrant::DeletePoints m;
  m.set_collection_name(name);
  return m;
}

std::vector<std::string> replayed(const std::filesystem::path& file, std::unique_ptr<Wal>* keep = nullptr) {
  std::vector<std::string> names;
  auto wal = Wal::open(file, [&](RecordType, std::string_view body) {
    qdrant::DeletePoints m;
    m.ParseFromArray(body.data(), static_cast<int>(body.size()));
    names.push_back(m.collection_name());
  });
  EXPECT_TRUE(wal);
  if (keep && wal) *keep = std::move(*wal);
  return names;
}

TEST(Wal, TornTailIsDroppedAndLaterRecordsSurvive) {
  test_support::TempDir temp("wal");
  const auto& dir = temp.path();
  auto file = dir / "wal.log";
  {
    std::unique_ptr<Wal> wal;
    replayed(file, &wal);
    ASSERT_TRUE(wal->append(RecordType::delete_points, record("a")));
    ASSERT_TRUE(wal->append(RecordType::delete_points, record("b")));
  }
  auto good_size = std::filesystem::file_size(file);
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out.write("\x40\x00\x00\x00garbage", 11);  // a record header promising more than follows
  }
  {
    std::unique_ptr<Wal> wal;
    EXPECT_EQ(replayed(file, &wal), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::filesystem::file_size(file), good_size);
    ASSERT_TRUE(wal->append(RecordType::delete_points, record("c")));
  }
  {
    // a flipped byte inside the last record fails its checksum
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) - 1));
    f.put('Z');
  }
  EXPECT_EQ(replayed(file), (std::vector<std::string>{"a", "b"}));
}

TEST(Wal, RewriteReplacesTheLogAtomically) {
  test_support::TempDir temp("wal");
  const auto& dir = temp.path();
  auto file = dir / "wal.log";
  std::unique_ptr<Wal> wal;
  replayed(file, &wal);
  ASSERT_TRUE(wal->append(RecordType::delete_points, record("old")));
  ASSERT_TRUE(wal->rewrite({{RecordType::delete_points, record("x").SerializeAsString()},
                            {RecordType::delete_points, record("y").SerializeAsString()}}));
  ASSERT_TRUE(wal->append(RecordType::delete_points, record("z")));
  wal.reset();
  EXPECT_EQ(replayed(file), (std::vector<std::string>{"x", "y", "z"}));
}

}  // namespace
}  // namespace vector_server
