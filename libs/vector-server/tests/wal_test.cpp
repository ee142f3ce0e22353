// The write-ahead log: only a last record cut short is dropped; a damaged record
// anywhere else stops the open, names the offset and leaves the file as it was.
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

#include "points.pb.h"
#include "vector_server/wal.hpp"

namespace vector_server {
namespace {

// Writes small logs through Wal, changes their raw bytes on disk and opens them again to see which
// records are replayed and what is left of the file. A record is a DeletePoints message whose
// collection name serves as its label, so the names gathered by open_collecting() show both order
// and loss. A log is closed before its bytes are altered.
constexpr std::size_t kTagSize = 8;
// The damage cases count from the start of a record: byte 0 belongs to the length, byte 4 is the
// type, byte 10 belongs to the body checksum, and the body begins at byte 13.
constexpr std::size_t kHeaderSize = 13;

qdrant::DeletePoints record(const std::string& name) {
  qdrant::DeletePoints m;
  m.set_collection_name(name);
  return m;
}

// The callback refers to the caller's vector, so the replay has to be finished when open returns:
// replayed() can hand on the log after its own vector is gone.
Result<std::unique_ptr<Wal>> open_collecting(const std::filesystem::path& file, std::vector<std::string>& names) {
  return Wal::open(file, [&](RecordType, std::string_view body) {
    qdrant::DeletePoints m;
    m.ParseFromArray(body.data(), static_cast<int>(body.size()));
    names.push_back(m.collection_name());
  });
}

// Without keep the log is closed on return, so the file can be opened again at once; with it the
// caller owns the open log. A failed open is recorded as a test failure and leaves keep untouched.
std::vector<std::string> replayed(const std::filesystem::path& file, std::unique_ptr<Wal>* keep = nullptr) {
  std::vector<std::string> names;
  auto wal = open_collecting(file, names);
  EXPECT_TRUE(wal) << (wal ? "" : wal.error().message);
  if (keep && wal) *keep = std::move(*wal);
  return names;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Three records "a", "bb", "ccc"; returns the offset of each record.
std::vector<std::size_t> three_records(const std::filesystem::path& file) {
  std::unique_ptr<Wal> wal;
  replayed(file, &wal);
  std::vector<std::size_t> offsets;
  for (const char* name : {"a", "bb", "ccc"}) {
    offsets.push_back(wal->size());
    EXPECT_TRUE(wal->append(RecordType::delete_points, record(name)));
  }
  return offsets;
}

TEST(Wal, DamageBeforeTheEndStopsTheOpenAndNamesTheOffset) {
  struct Case {
    const char* what;
    std::size_t record;  // which of the three records is hit
    std::size_t at;      // byte inside that record
  };
  const Case cases[] = {
      {"body byte of the middle record", 1, kHeaderSize + 1},
      {"length byte of the middle record", 1, 0},
      {"type byte of the first record", 0, 4},
      {"body checksum of the first record", 0, 10},
      {"body byte of the last record", 2, kHeaderSize + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir("wal");
    auto file = dir / "wal.log";
    auto offsets = three_records(file);
    std::string bytes = read_bytes(file);
    // Flips one bit, so the byte surely changes and the file keeps its length. In the length byte
    // this makes the record claim more than the file still holds, yet the open must fail instead
    // of taking it for a last record cut short.
    bytes[offsets[c.record] + c.at] ^= 0x20;
    write_bytes(file, bytes);

    std::vector<std::string> names;
    auto wal = open_collecting(file, names);
    ASSERT_FALSE(wal);
    EXPECT_NE(wal.error().message.find(file.string()), std::string::npos) << wal.error().message;
    EXPECT_NE(wal.error().message.find("offset " + std::to_string(offsets[c.record])), std::string::npos)
        << wal.error().message;
    EXPECT_EQ(read_bytes(file), bytes);  // nothing cut, nothing rewritten
  }
}

TEST(Wal, OnlyATornLastRecordIsCutAndWritingGoesOnAfterIt) {
  struct Case {
    const char* what;
    std::string tail;
  };
  // The explicit length 3 keeps the zero bytes, at which a plain literal would end. Three bytes
  // are less than a header, while forty zeros have room for three whole ones.
  const Case cases[] = {
      {"header cut short", std::string("\x40\x00\x00", 3)},
      {"zeros from an extended file", std::string(40, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir("wal");
    auto file = dir / "wal.log";
    three_records(file);
    const auto good_size = std::filesystem::file_size(file);
    write_bytes(file, read_bytes(file) + c.tail);
    {
      std::unique_ptr<Wal> wal;
      EXPECT_EQ(replayed(file, &wal), (std::vector<std::string>{"a", "bb", "ccc"}));
      EXPECT_EQ(std::filesystem::file_size(file), good_size);
      // This record has to land right where the tail was cut, otherwise the next replay would not
      // reach "d".
      ASSERT_TRUE(wal->append(RecordType::delete_points, record("d")));
    }
    EXPECT_EQ(replayed(file), (std::vector<std::string>{"a", "bb", "ccc", "d"}));
  }
  // A whole last record whose body stops early.
  test_support::TempDir dir("wal");
  auto file = dir / "wal.log";
  auto offsets = three_records(file);
  std::string bytes = read_bytes(file);
  // One missing byte leaves the third header whole and its body one short. The cut then goes back
  // to the start of that record, offsets[2], so "ccc" disappears entirely.
  write_bytes(file, bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(replayed(file), (std::vector<std::string>{"a", "bb"}));
  EXPECT_EQ(std::filesystem::file_size(file), offsets[2]);
}

TEST(Wal, ALogWithoutHeaderChecksumsIsReadAndWrittenAnew) {
  test_support::TempDir dir("wal");
  auto file = dir / "wal.log";
  // length(4) crc(4) type(1) body, the crc over type and body
  std::string old;
  for (const char* name : {"x", "y"}) {
    const std::string body = record(name).SerializeAsString();
    std::string typed(1, static_cast<char>(RecordType::delete_points));
    typed += body;
    // The length counts the body alone, while the checksum also covers the type byte in front of
    // it. Both are stored low byte first.
    const std::uint32_t len = static_cast<std::uint32_t>(body.size()), crc = crc32(typed);
    for (int i = 0; i < 4; ++i) old += static_cast<char>((len >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) old += static_cast<char>((crc >> (8 * i)) & 0xff);
    old += typed;
  }
  write_bytes(file, old);
  {
    std::unique_ptr<Wal> wal;
    EXPECT_EQ(replayed(file, &wal), (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(wal->append(RecordType::delete_points, record("z")));
  }
  EXPECT_EQ(read_bytes(file).substr(0, 5), "VMWAL");
  EXPECT_EQ(replayed(file), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(Wal, RewriteReplacesTheLogAtomically) {
  test_support::TempDir dir("wal");
  auto file = dir / "wal.log";
  std::unique_ptr<Wal> wal;
  replayed(file, &wal);
  ASSERT_TRUE(wal->append(RecordType::delete_points, record("old")));
  ASSERT_TRUE(wal->rewrite({{RecordType::delete_points, record("x").SerializeAsString()},
                            {RecordType::delete_points, record("y").SerializeAsString()}}));
  // Appends through the same Wal object after the rewrite: if it still wrote to the replaced file,
  // "z" would be missing from the replay.
  ASSERT_TRUE(wal->append(RecordType::delete_points, record("z")));
  wal.reset();
  EXPECT_EQ(replayed(file), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(std::filesystem::file_size(file) > kTagSize, true);
}

}  // namespace
}  // namespace vector_server

namespace vector_server {
namespace {

// Writers take turns writing (as the store's write lock makes them) but wait for the
// disk together; every record acknowledged by a shared sync is back after reopening.
TEST(Wal, RecordsSyncedTogetherAreAllReplayed) {
  test_support::TempDir dir("wal");
  auto file = dir / "wal.log";
  std::unique_ptr<Wal> wal;
  replayed(file, &wal);
  std::mutex write_turn;
  std::vector<std::thread> writers;
  std::atomic<int> acknowledged{0};
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        // Declared outside the locked block so that sync can run after the turn is given up, which
        // lets other writers add records while this one waits for the disk.
        Result<std::uint64_t> end;
        {
          std::lock_guard turn(write_turn);
          end = wal->write(RecordType::delete_points, record(std::to_string(w) + "." + std::to_string(i)));
        }
        // In a thread a failed assertion only leaves this lambda; the total of 200 acknowledged
        // records then falls short.
        ASSERT_TRUE(end);
        ASSERT_TRUE(wal->sync(*end));
        ++acknowledged;
      }
    });
  for (auto& t : writers) t.join();
  ASSERT_EQ(acknowledged.load(), 200);
  wal.reset();
  auto names = replayed(file);
  std::set<std::string> unique(names.begin(), names.end());
  // Eight writers with 25 records each make 200. The list and the set having the same size means
  // no record was replayed twice.
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(unique.size(), 200u);
}

}  // namespace
}  // namespace vector_server
