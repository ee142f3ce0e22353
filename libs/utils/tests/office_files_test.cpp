// Office files told apart by their bytes before any reader is asked: saved with a
// password, or not of the kind their name says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  const std::string doc = source_file("libfendrel/tests/fixtures/word/spans.doc");
  ASSERT_FALSE(doc.empty()) << "VELMORA_SOURCE_DIR is set by the test registration";
  const std::string locked = test_support::word97_with_password(doc);
  ASSERT_EQ(locked.size(), doc.size());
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
      {"zip package", test_support::empty_zip(), Container::None},
      {"noise", test_support::noise(20000), Container::None},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(utils::office::container_of(r.bytes), r.container);
  }
}

TEST(OfficeFiles, BytesOfAnotherKindThanTheNameSaysAreDamaged) {
  const test_support::TempDir dir("office-kind");
  const struct {
    const char* name;
    std::string bytes;
    bool damaged;
  } rows[] = {
      {"noise.pptx", test_support::noise(20000), true},
      {"cut.docx", std::string("PK\x03\x04", 4) + "cut short", true},
      {"page.XLSX", "<html><body>a saved page</body></html>", true},
      {"empty-package.docx", test_support::empty_zip(), false},
      {"old-under-new-name.docx", source_file("libfendrel/tests/fixtures/word/spans.doc"), false},
      {"locked.pptx", source_file("libs/parser/tests/fixtures/encrypted-workbook.xlsx"), false},
      {"empty.docx", "", false},  // said as empty where it is read
      {"noise.doc", test_support::noise(2000), false},
      {"noise.txt", test_support::noise(2000), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path path = dir.path() / r.name;
    std::ofstream(path, std::ios::binary) << r.bytes;
    const auto wrong = utils::office::not_of_its_kind(path.string());
    EXPECT_EQ(wrong.has_value(), r.damaged);
    if (r.damaged)
      EXPECT_EQ(*wrong, "the file could not be opened; it is damaged or is not a " + path.extension().string() + " file");
  }
}
