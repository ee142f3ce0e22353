// Containers damaged in their header, table, directory and chains open or read with the
// fault that says why, and never read past their bytes or around a circle.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "compound_file/compound_file.hpp"
#include "test_support/compound_files.hpp"

namespace {

using compound_file::Fault;
namespace damage = test_support::compound_files;

std::string word_document() {
  std::ifstream in(WORD_FIXTURE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the container says of its root's stream `name`: the fault that stops it, or the
// number of bytes it reads.
std::string outcome(std::string_view bytes, std::u16string_view name) {
  const auto opened = compound_file::File::open(bytes);
  if (const auto* fault = std::get_if<Fault>(&opened)) return "not opened: " + std::to_string(static_cast<int>(*fault));
  const auto& file = std::get<compound_file::File>(opened);
  const compound_file::Entry* entry = file.stream(name);
  if (!entry) return "no stream";
  const auto read = file.read(*entry);
  if (const auto* fault = std::get_if<Fault>(&read)) return "not read: " + std::to_string(static_cast<int>(*fault));
  return "read " + std::to_string(std::get<std::string>(read).size());
}

std::string not_opened(Fault fault) { return "not opened: " + std::to_string(static_cast<int>(fault)); }
std::string not_read(Fault fault) { return "not read: " + std::to_string(static_cast<int>(fault)); }

TEST(HostileContainers, OpenOrReadWithTheirFault) {
  const std::string doc = word_document();
  ASSERT_GT(doc.size(), 4096u);
  const std::uint32_t main = damage::first_sector(doc, u"WordDocument");
  const std::uint32_t table = damage::first_sector(doc, u"1Table");
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFar = 0x00FFFFFF;
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string stream;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"whole, a stream in sectors", doc, u"WordDocument", "read 6205"},
      {"whole, a stream in the mini stream", doc, u"1Table", "read 1837"},
      {"no such stream", doc, u"Absent", "no stream"},
      {"no signature", std::string(2048, 'A'), u"WordDocument", not_opened(Fault::NotCompound)},
      {"the header alone", doc.substr(0, 512), u"WordDocument", not_opened(Fault::Table)},
      {"large sectors in version 3", damage::with_header_number(doc, 0x1E, 0x0006000C), u"WordDocument",
       not_opened(Fault::SectorSize)},
      {"table counted past the file", damage::with_header_number(doc, 0x2C, 0xFFFFFFF0), u"WordDocument",
       not_opened(Fault::Table)},
      {"table sector past the file", damage::with_header_number(doc, 0x4C, kFar), u"WordDocument",
       not_opened(Fault::Table)},
      {"table sector listed as free", damage::with_header_number(doc, 0x4C, kFree), u"WordDocument",
       not_opened(Fault::Table)},
      {"directory past the file", damage::with_header_number(doc, 0x30, kFar), u"WordDocument",
       not_opened(Fault::Directory)},
      {"directory chain in a circle", damage::with_next_sector(doc, 23, 23), u"WordDocument",
       not_opened(Fault::Directory)},
      {"entry naming one past the directory", damage::with_entry_number(doc, u"WordDocument", 0x44, 1000),
       u"WordDocument", not_opened(Fault::Directory)},
      {"stream starting past the file", damage::with_entry_number(doc, u"WordDocument", 0x74, kFar), u"WordDocument",
       not_opened(Fault::Directory)},
      {"chain ending before the stream", damage::with_next_sector(doc, main, kEnd), u"WordDocument",
       not_read(Fault::BrokenChain)},
      {"size past the file", damage::with_entry_number(doc, u"WordDocument", 0x78, 0x7FFFFFF0), u"WordDocument",
       not_read(Fault::BrokenChain)},
      {"chain leaving the table", damage::with_next_sector(doc, main, kFar), u"WordDocument",
       not_read(Fault::BrokenChain)},
      {"chain in a circle", damage::with_next_sector(doc, main, main), u"WordDocument", not_read(Fault::LoopingChain)},
      {"mini chain in a circle", damage::with_next_mini_sector(doc, table, table), u"1Table",
       not_read(Fault::LoopingChain)},
      {"mini chain leaving its table", damage::with_next_mini_sector(doc, table, kFar), u"1Table",
       not_read(Fault::BrokenChain)},
      {"empty mini stream", damage::with_entry_number(doc, u"", 0x78, 0), u"1Table", not_read(Fault::BrokenChain)},
      // The root's children linked back to the first: the walk ends, and what the circle
      // cut off is not found.
      {"directory tree in a circle", damage::with_entry_number(doc, u"1Table", 0x44, 1), u"Data", "no stream"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.bytes, row.stream), row.expected);
  }
}

}  // namespace
