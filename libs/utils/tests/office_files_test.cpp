// Office files told apart by their bytes before any reader is asked: saved with a
// password, or not of the kind their name says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_support/compound_files.hpp"
#include "test_support/files.hpp"
#include "test_support/office_files.hpp"
#include "test_support/temp_dir.hpp"
#include "utils/office_container.hpp"
#include "utils/office_kind.hpp"

namespace fs = std::filesystem;
using utils::office::Container;

namespace {

std::string source_file(const std::string& relative) {
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  return source ? test_support::read_file(fs::path(source) / relative) : std::string();
}

}  // namespace

TEST(OfficeFiles, ContainersAndPasswordsAreToldByTheBytes) {
  const test_support::TempDir dir("office-container");
  const std::string doc = source_file("libfendrel/tests/fixtures/word/spans.doc");
  ASSERT_FALSE(doc.empty()) << "VELMORA_SOURCE_DIR is set by the test registration";
  const std::string locked = test_support::word97_with_password(doc);
  ASSERT_EQ(locked.size(), doc.size());
  const std::string names_the_stream = source_file("libs/utils/tests/fixtures/names-the-encrypted-stream.doc");
  const std::string embeds_locked =
      test_support::compound_files::with_stream_in_storage(doc, u"\u0001Ole", u"EncryptedPackage");
  ASSERT_NE(embeds_locked, doc);
  const struct {
    const char* name;
    std::string bytes;
    Container container;
  } rows[] = {
      {"Word 97-2003 document", doc, Container::Legacy},
      {"the same saved with a password", locked, Container::Encrypted},
      {"package saved with a password", source_file("libs/parser/tests/fixtures/encrypted-workbook.xlsx"),
       Container::Encrypted},
      {"Excel 97-2003 workbook", source_file("libs/parser/tests/fixtures/legacy-workbook.xls"), Container::Legacy},
      // The name of the stream a locked package is kept in, as words of the document's
      // text: only the container's directory names its streams.
      {"Word 97-2003 document whose text names that stream", names_the_stream, Container::Legacy},
      // A locked workbook pasted into an open document: its stream is the embedded
      // object's, below a storage of its own, not the document's.
      {"Word 97-2003 document embedding a locked package", embeds_locked, Container::Legacy},
      {"zip package", test_support::empty_zip(), Container::None},
      {"noise", test_support::noise(20000), Container::None},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(utils::office::container_of(r.bytes), r.container);
    const fs::path path = dir.path() / "file.doc";
    std::ofstream(path, std::ios::binary) << r.bytes;
    EXPECT_EQ(utils::office::container_of_file(path.string()), r.container);
  }
}

TEST(OfficeFiles, BytesOfAnotherKindThanTheNameSaysAreDamaged) {
  const test_support::TempDir dir("office-kind");
  const std::string doc = source_file("libfendrel/tests/fixtures/word/spans.doc");
  ASSERT_FALSE(doc.empty()) << "VELMORA_SOURCE_DIR is set by the test registration";
  // The same document whose directory starts past its end.
  std::string lost_directory = doc;
  lost_directory[0x30] = lost_directory[0x31] = '\x70';
  const auto in_part = [](const std::string& member) {
    return "the file reads only in part: its part " + member +
           " is damaged; open the file in the program that made it, save it again and add it again";
  };
  const std::string damaged = "the file could not be opened; it is damaged or is not a ";
  const struct {
    const char* name;
    std::string bytes;
    std::string said;  // nothing for a file that is whole
  } rows[] = {
      {"noise.pptx", test_support::noise(20000), damaged + ".pptx file"},
      {"cut.docx", std::string("PK\x03\x04", 4) + "cut short", damaged + ".docx file"},
      {"page.XLSX", "<html><body>a saved page</body></html>", damaged + ".XLSX file"},
      {"empty-package.docx", test_support::empty_zip(), ""},
      {"old-under-new-name.docx", doc, ""},
      {"locked.pptx", source_file("libs/parser/tests/fixtures/encrypted-workbook.xlsx"), ""},
      {"empty.docx", "", ""},  // said as empty where it is read
      {"noise.txt", test_support::noise(2000), ""},
      // A 97-2003 name needs a compound file whose header and directory hold together.
      {"noise.doc", test_support::noise(2000), damaged + ".doc file"},
      {"noise.ppt", test_support::noise(20000), damaged + ".ppt file"},
      {"noise.xls", test_support::noise(20000), damaged + ".xls file"},
      {"spans.doc", doc, ""},
      {"slides.ppt", source_file("libs/server/tests/fixtures/slides.ppt"), ""},
      {"legacy.xls", source_file("libs/parser/tests/fixtures/legacy-workbook.xls"), ""},
      // A package under a 97-2003 name is judged by what it holds.
      {"package-under-old-name.ppt", source_file("libs/server/tests/fixtures/slides.pptx"), ""},
      {"spoiled-package-under-old-name.ppt",
       test_support::with_member_spoiled(source_file("libs/server/tests/fixtures/slides.pptx"), "ppt/slides/slide1.xml"),
       in_part("ppt/slides/slide1.xml")},
      {"half.doc", doc.substr(0, doc.size() / 2), damaged + ".doc file"},
      {"header-only.doc", doc.substr(0, 512), damaged + ".doc file"},
      {"lost-directory.doc", lost_directory, damaged + ".doc file"},
      // A package whose directory reads but one member does not inflate to its checksum.
      {"slides.pptx", source_file("libs/server/tests/fixtures/slides.pptx"), ""},
      {"no-first-slide.pptx",
       test_support::with_member_spoiled(source_file("libs/server/tests/fixtures/slides.pptx"), "ppt/slides/slide1.xml"),
       in_part("ppt/slides/slide1.xml")},
      {"no-first-sheet.xlsx",
       test_support::with_member_spoiled(source_file("libs/parser/tests/fixtures/rows_10x3.xlsx"),
                                         "xl/worksheets/sheet1.xml"),
       in_part("xl/worksheets/sheet1.xml")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(!r.bytes.empty() || std::string(r.name) == "empty.docx") << "the row's bytes could not be made";
    const fs::path path = dir.path() / r.name;
    std::ofstream(path, std::ios::binary) << r.bytes;
    const auto wrong = utils::office::not_of_its_kind(path.string());
    EXPECT_EQ(wrong.value_or(""), r.said);
  }
}
