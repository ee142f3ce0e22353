// Files added through the page as a new user adds them: texts saved in other encodings
// are indexed as their text, and every file that cannot be indexed ends with what is
// wrong with it and what to do, in its stored status or in the upload's refusal.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "test_support/office_files.hpp"
#include "test_support/temp_dir.hpp"
#include "road/road_world.hpp"
#include "test_support/wait.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

std::string utf32le(const std::u32string& text) {
  std::string out("\xFF\xFE\0\0", 4);
  for (char32_t c : text)
    for (int i = 0; i < 4; ++i) out += static_cast<char>(c >> (8 * i));
  return out;
}

std::string utf16le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

std::string source_file(const std::string& path) { return read_file(fs::path(kSource) / path); }

// A presentation of one slide without any text, as LibreOffice saves one.
std::string blank_presentation(const fs::path& folder) {
  test_support::write_file(folder / "blank.pptx", "");
  const std::string command = "soffice -env:UserInstallation=file://" + (folder / "office-profile").string() +
                              " --headless --convert-to pptx --outdir " + (folder / "saved").string() + " " +
                              (folder / "blank.pptx").string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(folder / "saved" / "blank.pptx");
}

class UnreadableFiles : public ::testing::Test {
 protected:
  // "status|message" once the document is completed, or failed with a message.
  std::string settled(const std::string& document) {
    std::string row;
    test_support::wait_until(
        [&] {
          row = sql_value(home_, "velmora",
                          "SELECT status::text || '|' || coalesce(status_message, '') FROM knowledge_documents "
                          "WHERE id = " +
                              document)
                    .value_or("");
          return row.starts_with("completed|") || (row.starts_with("failed|") && row != "failed|");
        },
        std::chrono::minutes(3), std::chrono::milliseconds(100));
    return row;
  }

  Home home_;
  test_support::ModelFake models_;
};

}  // namespace

TEST_F(UnreadableFiles, TextsInOtherEncodingsAreReadAndEveryFailureSaysWhy) {
  auto settings = program_settings(models_);
  settings.emplace_back("LEXAVO_URL", "http://127.0.0.1:9");  // no document-AI service runs there
  // A service that does not answer may come back: its documents are tried again, here
  // briefly, before they fail with the cause.
  settings.emplace_back("JOB_RETRY_FIRST_PAUSE_MS", "50");
  settings.emplace_back("JOB_RETRY_PATIENCE_SECS", "0");
  ProgramRun run(home_, settings);
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const PageBridge bridge(run.page_url());
  Person ada(bridge, "ada.lovelace");
  ada.sign_up("ada-pass-word");
  const auto [team, kb] = team_and_base(ada, "glaciology", "Files");
  // Files of the same bytes as one already added go to a base of their own.
  const std::string other_kb = id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "More"}})["id"]);
  const auto upload = [&](const std::string& name, const std::string& bytes, const std::string& base) {
    return field(ada.data("POST", "/knowledge_documents/upload/local", file_upload(team, base, name, bytes)), "id");
  };

  // Texts in UTF-32 and Latin-1 are stored as the words they hold.
  const std::string words = "Wir können größer denken: Straße und Übung.";
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"notes.txt", utf32le(U"Wir können größer denken: Straße und Übung.\n")},
           {"readme.md", "# Notizen\n\nWir k\xF6nnen gr\xF6\xDF"
                         "er denken: Stra\xDF"
                         "e und \xDC"
                         "bung.\n"}}) {
    SCOPED_TRACE(name);
    const std::string id = upload(name, bytes, kb);
    EXPECT_EQ(settled(id), "completed|") << run.output();
    const auto content = sql_value(home_, "velmora", "SELECT content FROM knowledge_documents WHERE id = " + id);
    EXPECT_NE(content.value_or("").find(words), std::string::npos) << content.value_or("<none>");
  }

  const std::string prefix = "failed|[parse doc] Failed to get parsed result ";
  struct Failing {
    std::string name;
    std::string bytes;
    std::string cause;  // after the job's own text and the document's id
    bool other_base = false;
    bool tried_again = false;  // a passing cause: the status is the cause once the tries are spent
  } failing[] = {
      {"empty.pdf", "", "Doc parse error: Failed to parse document: the file is empty"},
      {"locked.pdf", source_file("libs/lexavo/tests/data/password-locked.pdf"),
       "Doc parse error: Failed to parse document: the PDF is protected by a password; remove the password and add it "
       "again"},
      {"scan.pdf", source_file("libs/lexavo/tests/data/image-only.pdf"),
       "Doc parse error: Failed to parse document: No text was found in the document: its pages are blank or hold "
       "only pictures (a scan has no text layer)"},
      {"blank.xlsx", source_file("libs/parser/tests/fixtures/empty.xlsx"), "No text was found in the document"},
      {"old.xls", source_file("libs/parser/tests/fixtures/legacy-workbook.xls"),
       "Cannot open old.xls: it is an Excel 97-2003 workbook (.xls), which is not read; save it as .xlsx and add it "
       "again"},
      {"letter.docx", source_file("libs/utils/tests/fixtures/conversion_sample.docx"),
       "Word documents, and PDFs unless LEXAVO_MODE is LOCAL, are read by the document-AI service at LEXAVO_URL "
       "(http://127.0.0.1:9): check that it runs there, or set LEXAVO_URL to its address",
       false, true},
      {"page.html", "<html><body><p>A saved page.</p></body></html>",
       "not implemented: HTML files are not read as documents; save the file as PDF and add it again, or add a web "
       "page by its address"},
  };
  std::vector<std::string> ids;
  for (const auto& f : failing) ids.push_back(upload(f.name, f.bytes, f.other_base ? other_kb : kb));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(failing[i].name);
    const std::string status = settled(ids[i]);
    EXPECT_TRUE(status.starts_with(failing[i].tried_again ? std::string("failed|") : prefix + ids[i] + ": "))
        << status;
    EXPECT_TRUE(status.ends_with(failing[i].cause)) << status;
  }

  // Files that are refused at once say why, and nothing of them is stored.
  const auto before = sql_value(home_, "velmora", "SELECT count(*) FROM knowledge_documents");
  std::string binary;
  for (int b = 0; b < 1024; ++b) binary += static_cast<char>(b % 256);
  const test_support::TempDir folder("presentation");
  struct Refused {
    std::string name;
    std::string bytes;
    std::string message;
  } refused[] = {
      {"letter.odt", "PK odt bytes",
       "Invalid document type: octet-stream: this kind of file is not read; the kinds read are PDF, Word (.docx, "
       ".doc), PowerPoint (.pptx, .ppt), Excel (.xlsx), CSV, text (.txt), Markdown (.md) and images (.png, .jpg, "
       ".gif, .bmp, .tiff)"},
      // An Office file that is locked, empty or damaged is refused from its bytes, before
      // any reader or the document-AI service is asked. The same container as the
      // workbook below; a byte more or less keeps each a file of its own.
      {"locked.xlsx", source_file("libs/parser/tests/fixtures/encrypted-workbook.xlsx"),
       "The document is protected by a password; remove the password and add it again"},
      {"locked.pptx", source_file("libs/parser/tests/fixtures/encrypted-workbook.xlsx") + std::string(1, '\0'),
       "The document is protected by a password; remove the password and add it again"},
      {"locked.docx", source_file("libs/parser/tests/fixtures/encrypted-workbook.xlsx") + std::string(2, '\0'),
       "The document is protected by a password; remove the password and add it again"},
      {"locked.doc", test_support::word97_with_password(source_file("libfendrel/tests/fixtures/word/spans.doc")),
       "The document is protected by a password; remove the password and add it again"},
      {"empty.docx", "", "The file is empty"},
      {"damaged.docx", std::string("PK\x03\x04", 4) + "cut short",
       "The file could not be opened; it is damaged or is not a .docx file"},
      {"noise.doc", test_support::noise(20000), "The file could not be opened; it is damaged or is not a .doc file"},
      {"noise.ppt", test_support::noise(20000),
       "The file could not be opened; it is damaged or is not a .ppt file"},
      {"binary.txt", binary,
       "The text could not be read: it holds zero bytes but is no UTF-16 or UTF-32 text. Save it as UTF-8 and add it "
       "again."},
      {"empty.txt", "", "The text is empty: the file holds no characters"},
      {"blank.md", " \n\t\n  \n", "The text is blank: it holds only spaces and line breaks"},
      {"empty.pptx", "", "The file is empty"},
      {"blank.pptx", blank_presentation(folder.path()),
       "The presentation holds no text: its slides are blank or hold only pictures"},
      {"damaged.pptx", std::string("PK\x03\x04", 4) + "cut short",
       "The file could not be opened; it is damaged or is not a .pptx file"},
      {"noise.pptx", test_support::noise(20000),
       "The file could not be opened; it is damaged or is not a .pptx file"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const json answer = ada.call("POST", "/knowledge_documents/upload/local", file_upload(team, kb, r.name, r.bytes));
    EXPECT_FALSE(answer.value("success", true)) << answer.dump();
    EXPECT_EQ(field(answer, "message"), r.message) << answer.dump();
  }
  EXPECT_EQ(sql_value(home_, "velmora", "SELECT count(*) FROM knowledge_documents"), before);
}

// Texts in every script, in the encodings people save them in, and CSVs written with
// semicolons are stored with every character and every cell as written.
TEST_F(UnreadableFiles, EveryScriptEncodingAndSeparatorIsStoredAsWritten) {
  ProgramRun run(home_, program_settings(models_));
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const PageBridge bridge(run.page_url());
  Person ada(bridge, "ada.lovelace");
  ada.sign_up("ada-pass-word");
  const auto [team, kb] = team_and_base(ada, "libraries", "Towns");
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> stored;  // each found in the stored text
    std::string absent = {};           // found nowhere in it
  } rows[] = {
      {"japanese.txt", "町の図書館は毎朝九時に開きます。\n", {"町の図書館は毎朝九時に開きます。"}},
      {"chinese.md", "# 镇\n\n镇上的图书馆每天开放。\n", {"镇上的图书馆每天开放。"}},
      {"korean.txt",
       "\xb8\xb6\xc0\xbb \xb5\xb5\xbc\xad\xb0\xfc\xc0\xba \xb8\xc5\xc0\xcf \xbe\xc6\xc4\xa7 \xbe\xc6\xc8\xa9 "
       "\xbd\xc3\xbf\xa1 \xb9\xae\xc0\xbb \xbf\xb1\xb4\xcf\xb4\xd9.\n",
       {"마을 도서관은 매일 아침 아홉 시에 문을 엽니다."}},
      {"han16.txt", utf16le(u"一万一千一百一十一人在镇上的图书馆里读书。\n"), {"一万一千一百一十一人在镇上的图书馆里读书。"}},
      // Right-to-left sentences stored in the order they are written.
      {"hebrew.txt", "השפה העברית נכתבת מימין לשמאל.\n", {"השפה העברית נכתבת מימין לשמאל."}},
      {"arabic.txt", "الفلاحون يزرعون القمح في حقول جميلة.\n", {"الفلاحون يزرعون القمح في حقول جميلة."}},
      {"stray-nul.txt", std::string("Die Stadtbibliothek \0\xC3\xB6" "ffnet um neun.\n", 38),
       {"Die Stadtbibliothek öffnet um neun."}},
      {"umsatz.csv", "Jahr;Umsatz;Notiz\n2023;143,1;\"erste Zeile\nzweite Zeile\"\n2024;150,25;kurz\n",
       // Text cells are stored quoted, a line break inside one as the blank between its words.
       {"\"Umsatz\"", "\"143,1\"", "\"150,25\"", "\"erste Zeile zweite Zeile\"", "\"kurz\""}, "2023;"},
  };
  std::vector<std::string> ids;
  for (const auto& r : rows)
    ids.push_back(field(ada.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, r.name, r.bytes)), "id"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(settled(ids[i]), "completed|") << run.output();
    const std::string content =
        sql_value(home_, "velmora", "SELECT content FROM knowledge_documents WHERE id = " + ids[i]).value_or("");
    for (const auto& part : rows[i].stored) EXPECT_NE(content.find(part), std::string::npos) << part << " in " << content;
    if (!rows[i].absent.empty()) EXPECT_EQ(content.find(rows[i].absent), std::string::npos) << content;
  }
}
