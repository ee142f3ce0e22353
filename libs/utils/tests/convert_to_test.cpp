#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <mupdf/fitz.h>

#include "test_support/log_capture.hpp"
#include "test_support/office_files.hpp"
#include "test_support/wait.hpp"
#include "encoded_text.hpp"
#include "utils/convert_to.hpp"
#include "utils/pdf_text.hpp"

using utils::convert_to::ErrorKind;
using utils::convert_to::LibreOffice;
using utils::convert_to::Options;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What MuPDF reads of a file: the text of every page of a PDF, or one entry of a ZIP
// archive such as an XLSX part. Empty when it cannot be read.
std::string mupdf_read(const fs::path& path, const char* archive_entry = nullptr) {
  if (!archive_entry) return utils::pdf::text_of_file(path.string()).value_or("");
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  std::string out;
  fz_archive* archive = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(archive);
  fz_var(buffer);
  fz_try(ctx) {
    archive = fz_open_archive(ctx, path.c_str());
    buffer = fz_read_archive_entry(ctx, archive, archive_entry);
    out.append(reinterpret_cast<const char*>(buffer->data), buffer->len);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buffer);
    fz_drop_archive(ctx, archive);
  }
  fz_catch(ctx) { out.clear(); }
  fz_drop_context(ctx);
  return out;
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("convert-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    input_ = (dir_ / "report.final.docx").string();
    std::ofstream(input_, std::ios::binary) << test_support::empty_zip();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in for soffice: a shell script with the given body.
  std::string fake(const std::string& body) {
    const auto path = (dir_ / "soffice").string();
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string out() const { return (dir_ / "out").string(); }

  fs::path dir_;
  std::string input_;
};

}  // namespace

TEST(ConvertNames, ExpectedOutputPaths) {
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"/data/report.final.docx", ".pdf", "/out/report.final.pdf"},
      {"notes", ".pdf", "/out/notes.pdf"},
      {"/home/u/.profile", ".pdf", "/out/.profile.pdf"},
      {"report.final.docx", ".xlsx", "/out/report.final.xlsx"},
      {"dir/..", ".pdf", "/out/.pdf"},
      {"a/b.tar.gz", ".xlsx", "/out/b.tar.xlsx"},
  };
  for (const auto& [input, ext, expected] : rows)
    EXPECT_EQ(LibreOffice::expected_output_path(input, "/out", ext), expected);
}

TEST_F(ConvertTest, PassesTheCommandLineAndSucceedsWithAResult) {
  const auto script = fake("printf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() +
                           "\"\n"
                           "profile=${1#-env:UserInstallation=file://}; [ -d \"$profile\" ] || exit 9\n"
                           "echo \"$profile\" > \"" +
                           (dir_ / "profile").string() +
                           "\"\n"
                           "printf 'pdf' > \"$6/report.final.pdf\"");
  LibreOffice converter(script);
  auto converted = converter.convert_to_pdf(input_, out());
  ASSERT_TRUE(converted) << converted.error().message;
  std::istringstream args(read(dir_ / "args"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(args, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("-env:UserInstallation=file:///")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"--headless", "--convert-to", "pdf", "--outdir", out(), input_}));
  std::string profile = read(dir_ / "profile");
  profile.pop_back();
  EXPECT_FALSE(fs::exists(profile)) << "the run's profile folder is removed afterwards";
}

TEST_F(ConvertTest, Failures) {
  struct Row {
    const char* name;
    std::string body;
    ErrorKind kind;
    std::string message;
  };
  const Row rows[] = {
      {"non-zero exit", "printf 'broken \\377 input' >&2; exit 3", ErrorKind::Other,
       "Conversion failed: broken \xEF\xBF\xBD input"},
      {"non-zero exit, silent", "exit 1", ErrorKind::Other, "Conversion failed: "},
      {"exit 0 without output", "exit 0", ErrorKind::Other,
       "Conversion failed: LibreOffice wrote no output file " + out() + "/report.final.pdf"},
      {"exit 0 with an empty output", "touch \"$6/report.final.pdf\"", ErrorKind::Other,
       "Conversion failed: LibreOffice wrote no output file " + out() + "/report.final.pdf"},
  };
  for (const auto& row : rows) {
    LibreOffice converter(fake(row.body));
    auto converted = converter.convert_to_pdf(input_, out());
    ASSERT_FALSE(converted) << row.name;
    EXPECT_EQ(converted.error().kind, row.kind) << row.name;
    EXPECT_EQ(converted.error().message, row.message) << row.name;
  }
}

TEST_F(ConvertTest, ChecksExecutableInputAndFolderFirst) {
  const auto script = fake("touch \"" + (dir_ / "ran").string() + "\"");
  Options options;
  options.download_page = "https://example.org/get";
  const std::tuple<std::string, std::string, std::string, std::string> rows[] = {
      {(dir_ / "missing-soffice").string(), input_, out(),
       "LibreOffice executable not found. Please install LibreOffice first. Visit https://example.org/get to download. "
       "If it is installed elsewhere, set SOFFICE_PATH to its soffice program (looked for " +
           (dir_ / "missing-soffice").string() + ")."},
      {script, (dir_ / "absent.docx").string(), out(), "Input file not found: " + (dir_ / "absent.docx").string()},
      {script, input_, (dir_ / "absent").string(), "Output directory not found: " + (dir_ / "absent").string()},
      {script, input_, "", "Output directory not found: "},
  };
  for (const auto& [exe, input, output, message] : rows) {
    LibreOffice converter(exe, options);
    for (bool pdf : {true, false}) {
      auto converted = pdf ? converter.convert_to_pdf(input, output) : converter.convert_to_xlsx(input, output);
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().kind, ErrorKind::NotFound);
      EXPECT_EQ(converted.error().message, message);
    }
  }
  // What a client is told names the setting, not the path.
  LibreOffice missing((dir_ / "missing-soffice").string(), options);
  EXPECT_EQ(missing.convert_to_pdf(input_, out()).error().summary,
            "LibreOffice executable not found. Please install LibreOffice first. Visit https://example.org/get to "
            "download. If it is installed elsewhere, set SOFFICE_PATH to its soffice program.");
  // A missing suite is the setting's to mend; a missing input or folder is the program's.
  EXPECT_EQ(missing.convert_to_pdf(input_, out()).error().fault, utils::convert_to::Fault::Setting);
  EXPECT_EQ(LibreOffice(script).convert_to_pdf((dir_ / "absent.docx").string(), out()).error().fault,
            utils::convert_to::Fault::Program);
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(ConvertTest, TimeOutKillsTheWholeProcessGroup) {
  const auto pids = (dir_ / "pids").string();
  Options options;
  options.timeout = std::chrono::milliseconds(500);
  LibreOffice converter(fake("sleep 30 & echo $$ $! > \"" + pids + "\"; wait"), options);
  auto converted = converter.convert_to_xlsx(input_, out());
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().kind, ErrorKind::Other);
  EXPECT_EQ(converted.error().message,
            "Conversion failed: LibreOffice did not finish within 0.5 seconds and was stopped");
  EXPECT_EQ(converted.error().fault, utils::convert_to::Fault::TimedOut);
  EXPECT_EQ(converted.error().summary,
            "Conversion failed: LibreOffice did not finish within 0.5 seconds and was stopped; split the file into "
            "smaller files and add them again");
  pid_t shell = 0, sleeper = 0;
  std::istringstream(read(pids)) >> shell >> sleeper;
  ASSERT_GT(sleeper, 0);
  test_support::wait_until([&] { return process_gone(sleeper); }, std::chrono::seconds(1));
  EXPECT_TRUE(process_gone(shell));
  EXPECT_TRUE(process_gone(sleeper));
}

// The converter's memory is bounded, the processes it starts included: a child that
// takes 600 MB under a limit of 256 MB fails, and the conversion with it; within the
// limit the same script converts.
TEST_F(ConvertTest, MemoryLimitBoundsTheConverterAndItsChildren) {
  const std::string script = fake(
      "/usr/bin/python3 -c 'b = bytearray(600 << 20); b[::4096] = b\"x\" * len(b[::4096])' || exit 3\n"
      "printf 'pdf' > \"$6/report.final.pdf\"");
  Options bounded;
  bounded.memory_limit_bytes = 256u << 20;
  auto refused = LibreOffice(script, bounded).convert_to_pdf(input_, out());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().summary, "Conversion failed");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "report.final.pdf"));
  Options roomy;
  roomy.memory_limit_bytes = 2ull << 30;
  auto converted = LibreOffice(script, roomy).convert_to_pdf(input_, out());
  EXPECT_TRUE(converted) << converted.error().message;
}

TEST_F(ConvertTest, StopTokenCancels) {
  const fs::path started = dir_ / "started";
  LibreOffice converter(fake("touch '" + started.string() + "'\nsleep 30"));
  std::stop_source stop;
  // Stopped once the converter is under way, not after a guessed pause.
  std::jthread canceller([&] {
    test_support::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(30));
    stop.request_stop();
  });
  auto converted = converter.convert_to_pdf(input_, out(), stop.get_token());
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message, "Conversion failed: the conversion was cancelled");
}

// The process this one started and still runs, if any.
std::optional<pid_t> own_child() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold blanks, so read after its ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z') return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

// Real LibreOffice killed from outside while it converts: the converter's failure, away
// for now, not the file's.
TEST_F(ConvertTest, AConverterKilledFromOutsideIsAwayNotTheFilesFault) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const fs::path fixtures = UTILS_FIXTURES_DIR;
  fs::copy_file(fixtures / "conversion_sample.docx", dir_ / "sample.docx");
  std::jthread killer([] {
    std::optional<pid_t> child;
    test_support::wait_until([&] { return (child = own_child()).has_value(); }, std::chrono::seconds(60));
    if (child) ::kill(*child, SIGKILL);
  });
  auto converted = converter.convert_to_pdf((dir_ / "sample.docx").string(), out());
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().fault, utils::Fault::Away) << converted.error().message;
  EXPECT_EQ(converted.error().summary,
            "Conversion failed: the office suite was ended before it finished; repeat the request in a few seconds");
  EXPECT_EQ(converted.error().message, "Conversion failed: LibreOffice was ended by signal 9 before it finished");
}

// What no office suite does is the setting's: a program that writes nothing and says
// nothing, and a file the system will not run.
TEST_F(ConvertTest, AProgramThatIsNoOfficeSuiteIsTheSettingsFault) {
  const std::string mend = "set SOFFICE_PATH to the soffice program of an installed LibreOffice";
  const std::pair<std::string, std::string> cases[] = {
      {"/bin/true", "Conversion failed: LibreOffice wrote no output file, and the program SOFFICE_PATH names said "
                    "nothing: " + mend},
      {(dir_ / "notes.txt").string(),
       "The office suite named by SOFFICE_PATH could not be started (Permission denied): " + mend},
  };
  std::ofstream(dir_ / "notes.txt") << "not a program\n";
  ::chmod((dir_ / "notes.txt").c_str(), 0644);
  for (const auto& [program, summary] : cases) {
    SCOPED_TRACE(program);
    auto converted = LibreOffice(program).convert_to_pdf(input_, out());
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().fault, utils::Fault::Setting);
    EXPECT_EQ(converted.error().summary, summary);
  }
  // A program that says what went wrong is the file's to mend, as before.
  EXPECT_EQ(LibreOffice(fake("echo 'Error: source file could not be loaded' >&2")).convert_to_pdf(input_, out()).error().fault,
            utils::Fault::Input);
}

// Real LibreOffice at SOFFICE_PATH (default /usr/bin/soffice).
TEST_F(ConvertTest, RealDocxToPdfAndCsvToXlsx) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const fs::path fixtures = UTILS_FIXTURES_DIR;
  fs::copy_file(fixtures / "conversion_sample.docx", dir_ / "conversion sample.docx");
  fs::copy_file(fixtures / "conversion_sample.csv", dir_ / "conversion_sample.csv");

  auto pdf = converter.convert_to_pdf((dir_ / "conversion sample.docx").string(), out());
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_TRUE(read(dir_ / "out" / "conversion sample.pdf").starts_with("%PDF-"));

  auto xlsx = converter.convert_to_xlsx((dir_ / "conversion_sample.csv").string(), out());
  ASSERT_TRUE(xlsx) << xlsx.error().message;
  EXPECT_TRUE(read(dir_ / "out" / "conversion_sample.xlsx").starts_with("PK"));
}

// A presentation whose properties part is not XML, though every slide reads, is
// converted without its properties, with a warning.
TEST_F(ConvertTest, APackageWithGarbledPropertiesIsConvertedWithoutThem) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VELMORA_SOURCE_DIR is set by the test registration";
  const fs::path garbled = dir_ / "garbled.pptx";
  const std::string command =
      "/usr/bin/python3 -c \"import sys, zipfile\n"
      "src = zipfile.ZipFile(sys.argv[1]); out = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED)\n"
      "for n in src.namelist(): out.writestr(n, b'<cp:coreProperties garbled <<' if n == 'docProps/core.xml' "
      "else src.read(n))\n"
      "out.close()\" '" +
      (fs::path(source) / "libs/server/tests/fixtures/slides.pptx").string() + "' '" + garbled.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  test_support::LogCapture log;
  auto pdf = converter.convert_to_pdf(garbled.string(), out());
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_TRUE(read(dir_ / "out" / "garbled.pdf").starts_with("%PDF-"));
  EXPECT_EQ(log.count_prefix(garbled.string() + ": its properties (docProps/core.xml) are not XML and are left out"),
            1u);
  EXPECT_TRUE(fs::exists(garbled));
}

using encoded_text::utf16;
using encoded_text::utf32;

// Texts saved in other encodings than UTF-8 reach the office suite as their text; bytes
// that are no text fail with the reason and leave no result.
TEST_F(ConvertTest, TextsInAnyEncodingAreConvertedAsTheirText) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const std::string german = "Wir können größer denken: Straße und Übung.";
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"utf32 with mark.txt", std::string("\xFF\xFE\0\0", 4) + utf32(U"Wir können größer denken: Straße und Übung.\n", false),
       german},
      {"utf32 big endian.txt", utf32(U"Wir können größer denken: Straße und Übung.\n", true), german},
      {"utf16 no mark.txt", utf16(u"Wir können größer denken: Straße und Übung.\n", false), german},
      {"latin1.md", "# Notizen\n\nWir k\xF6nnen gr\xF6\xDF" "er denken: Stra\xDF" "e und \xDC" "bung.\n", german},
      {"cyrillic.txt",
       "\xDD\xF2\xEE \xF2\xE5\xEA\xF1\xF2 \xED\xE0 \xF0\xF3\xF1\xF1\xEA\xEE\xEC \xFF\xE7\xFB\xEA\xE5.\n",
       "Это текст на русском языке."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / c.name, std::ios::binary) << c.bytes;
    auto pdf = converter.convert_to_pdf((dir_ / c.name).string(), out(), {}, utils::convert_to::Source::Text);
    ASSERT_TRUE(pdf) << pdf.error().message;
    const std::string text = mupdf_read(LibreOffice::expected_output_path((dir_ / c.name).string(), out(), ".pdf"));
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }

  std::ofstream(dir_ / "people.csv", std::ios::binary)
      << std::string("\xFF\xFE\0\0", 4) + utf32(U"Name,Ort\nMüller,Köln\n", false);
  auto xlsx = converter.convert_to_xlsx((dir_ / "people.csv").string(), out(), {}, utils::convert_to::Source::Text);
  ASSERT_TRUE(xlsx) << xlsx.error().message;
  const std::string strings = mupdf_read(dir_ / "out" / "people.xlsx", "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("<t xml:space=\"preserve\">Müller</t>"), std::string::npos) << strings;
  EXPECT_NE(strings.find("<t xml:space=\"preserve\">Köln</t>"), std::string::npos) << strings;

  std::string binary;
  for (int b = 0; b < 1024; ++b) binary += static_cast<char>(b % 256);
  std::ofstream(dir_ / "binary.txt", std::ios::binary) << binary;
  auto refused = converter.convert_to_pdf((dir_ / "binary.txt").string(), out(), {}, utils::convert_to::Source::Text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().summary,
            "The text could not be read: it holds zero bytes but is no UTF-16 or UTF-32 text. Save it as UTF-8 and "
            "add it again.");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "binary.pdf"));
}

// A document saved with a password is refused with that reason before the suite runs.
TEST_F(ConvertTest, PasswordProtectedOfficeFilesAreRefusedWithTheReason) {
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VELMORA_SOURCE_DIR is set by the test registration";
  fs::copy_file(fs::path(source) / "libs/parser/tests/fixtures/encrypted-workbook.xlsx", dir_ / "slides.pptx");
  LibreOffice converter(fake("touch \"$6/ran\"; name=$(basename \"$7\"); printf pdf > \"$6/${name%.*}.pdf\""));
  auto refused = converter.convert_to_pdf((dir_ / "slides.pptx").string(), out());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().summary,
            "Conversion failed: the file is protected by a password; remove the password and add it again");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "ran"));
  // A 97-2003 document in the same container is converted as before.
  fs::copy_file(fs::path(source) / "libs/parser/tests/fixtures/legacy-workbook.xls", dir_ / "old.ppt");
  EXPECT_TRUE(converter.convert_to_pdf((dir_ / "old.ppt").string(), out()));
}

// Every script's text reaches the PDF whole, and so does a character no installed font has
// when the suite keeps it in the PDF's text; one the suite loses fails the conversion
// with that cause and leaves no result, as does a text without any.
TEST_F(ConvertTest, ATextIsConvertedWholeOrRefusedWithTheCharactersLost) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const struct {
    std::string name;
    std::string text;
    // Kept, but not read back here as written: MuPDF reads right-to-left lines in their
    // drawn order and takes some Bengali and Tamil clusters for other letters.
    bool read_back = true;
  } whole[] = {
      {"japanese.txt", "町の図書館は毎朝九時に開きます。"},
      {"chinese.txt", "镇上的图书馆每天开放。"},
      {"korean.md", "마을 도서관은 매일 아침 아홉 시에 문을 엽니다."},
      {"hindi.txt", "शहर का पुस्तकालय हर सुबह नौ बजे खुलता है।"},
      {"bengali.txt", "শহরের গ্রন্থাগার প্রতিদিন সকাল নয়টায় খোলে।", false},
      {"tamil.txt", "நகர நூலகம் தினமும் காலை ஒன்பது மணிக்கு திறக்கும்.", false},
      {"thai.txt", "ห้องสมุดของเมืองเปิดทุกเช้าเวลาเก้าโมง"},
      {"arabic.txt", "تفتح مكتبة المدينة أبوابها كل صباح في الساعة التاسعة.", false},
      {"hebrew.txt", "הספרייה העירונית נפתחת כל בוקר בשעה תשע.", false},
      // Han characters of the planes beyond the first that only the Hanazono fonts have
      // (MuPDF reads them apart from the line they stand in).
      {"han-planes.txt", "\U00020001の字と\U0002A701も書ける。", false},
      // Emoji no installed font has: the suite still writes each into the PDF's text
      // (MuPDF reads some apart from their line).
      {"party.txt", "Great result \U0001F389 today"},
      {"rocket.md", "# Launch\n\nThe rocket \U0001F680 is ready"},
      {"thumbs.txt", "Looks good \U0001F44D to me", false},
      // Several emoji side by side, an emoji among Han characters, one with a skin tone.
      {"emoji-line.txt", "Launch \U0001F680\U0001F389\U0001F38A\U0001F973\U0001F4A5\U0001F31F tonight", false},
      {"emoji-han.txt", "中文\U0001F389字", false},
      {"skin-tone.txt", "Thumbs \U0001F44D\U0001F3FD up", false},
  };
  for (const auto& w : whole) {
    SCOPED_TRACE(w.name);
    std::ofstream(dir_ / w.name, std::ios::binary) << w.text << "\n";
    auto pdf = converter.convert_to_pdf((dir_ / w.name).string(), out(), {}, utils::convert_to::Source::Text);
    ASSERT_TRUE(pdf) << pdf.error().message;
    const std::string read = mupdf_read(LibreOffice::expected_output_path((dir_ / w.name).string(), out(), ".pdf"));
    if (w.read_back) EXPECT_NE(read.find(w.text), std::string::npos) << read;
  }
  const std::string han = mupdf_read(dir_ / "out" / "han-planes.pdf");
  for (const char* c : {"\U00020001", "\U0002A701"}) EXPECT_NE(han.find(c), std::string::npos) << han;
  const std::string thumbs = mupdf_read(dir_ / "out" / "thumbs.pdf");
  EXPECT_NE(thumbs.find("\U0001F44D"), std::string::npos) << thumbs;

  const struct {
    std::string name;
    std::string bytes;
    std::string summary;
  } refused[] = {
      // Private-use characters: no font has them, and the suite writes one box for both.
      {"private.txt", "Zeichen \xEE\x80\x80 und \xEE\x80\x81 Ende.\n",
       "The text could not be converted whole: no installed font has 1 of its characters (\xEE\x80\x80 U+E000); "
       "install a font for their script and add it again"},
      {"empty.txt", "", "The text is empty: the file holds no characters"},
      {"blank.md", " \n\t\n  \n", "The text is blank: it holds only spaces and line breaks"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    std::ofstream(dir_ / r.name, std::ios::binary) << r.bytes;
    auto pdf = converter.convert_to_pdf((dir_ / r.name).string(), out(), {}, utils::convert_to::Source::Text);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().summary, r.summary);
    EXPECT_FALSE(fs::exists(LibreOffice::expected_output_path((dir_ / r.name).string(), out(), ".pdf")));
  }
}

// A CSV is split at the separator it is written with, and a quoted field keeps its line
// break: a semicolon file with decimal commas reads as its cells.
TEST_F(ConvertTest, CsvSeparatorsAreFoundInTheFile) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> cells;
  } cases[] = {
      {"umsatz.csv", "Jahr;Umsatz;Notiz\n2023;143,1;\"erste Zeile\nzweite Zeile\"\n2024;150,25;kurz\n",
       {"Jahr", "Umsatz", "Notiz", "143,1", "erste Zeile&#10;zweite Zeile", "150,25", "kurz"}},
      {"tabs.csv", "Name\tOrt, Land\nMüller\tKöln, DE\n", {"Name", "Ort, Land", "Müller", "Köln, DE"}},
      {"commas.csv", "Name,Notiz\nMüller,\"eins; zwei\"\n", {"Name", "Notiz", "Müller", "eins; zwei"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / c.name, std::ios::binary) << c.bytes;
    auto xlsx = converter.convert_to_xlsx((dir_ / c.name).string(), out(), {}, utils::convert_to::Source::Text);
    ASSERT_TRUE(xlsx) << xlsx.error().message;
    const std::string strings =
        mupdf_read(LibreOffice::expected_output_path((dir_ / c.name).string(), out(), ".xlsx"), "xl/sharedStrings.xml");
    std::vector<std::string> cells;
    for (std::size_t at = 0; (at = strings.find("<t xml:space=\"preserve\">", at)) != std::string::npos;) {
      at += 24;
      cells.push_back(strings.substr(at, strings.find("</t>", at) - at));
    }
    EXPECT_EQ(cells, c.cells) << strings;
  }
}

// A presentation the suite cannot open says what is wrong with the file.
TEST_F(ConvertTest, DamagedOrEmptyDocumentsSayWhatIsWrong) {
  const auto converter = LibreOffice::create();
  ASSERT_TRUE(fs::exists(converter.executable_path())) << "no LibreOffice at " << converter.executable_path();
  const struct {
    std::string name;
    std::string bytes;
    std::string summary;
  } cases[] = {
      {"empty.pptx", "", "Conversion failed: the file is empty"},
      {"cut.pptx", std::string("PK\x03\x04", 4) + "cut short",
       "Conversion failed: the file could not be opened; it is damaged or is not a .pptx file"},
      // The suite would read these bytes as a text and write its noise as slides.
      {"noise.pptx", test_support::noise(20000),
       "Conversion failed: the file could not be opened; it is damaged or is not a .pptx file"},
      {"noise.PPTX", test_support::noise(20000),
       "Conversion failed: the file could not be opened; it is damaged or is not a .PPTX file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / c.name, std::ios::binary) << c.bytes;
    auto pdf = converter.convert_to_pdf((dir_ / c.name).string(), out());
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().summary, c.summary);
  }
}

namespace {

// The processes whose command line names `folder` (the converter run with its profile
// there), zombies left out.
std::vector<pid_t> processes_naming(const fs::path& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid != ::getpid() && read(entry.path() / "cmdline").find(folder.string()) != std::string::npos &&
        !process_gone(pid))
      found.push_back(pid);
  }
  return found;
}

// The end of a program during a conversion, in the process of the death test: exits 0
// when the conversion ended cancelled, its converter gone and its temporary folder
// empty, and a conversion asked for afterwards was refused.
[[noreturn]] void end_during_a_conversion(const std::string& input, const std::string& out, const fs::path& temp) {
  ::setenv("TMPDIR", temp.c_str(), 1);
  std::optional<tl::expected<void, utils::convert_to::Error>> result;
  std::thread conversion([&] { result = LibreOffice::create().convert_to_pdf(input, out, {}, utils::convert_to::Source::Text); });
  // Stopped once the converter runs, not after a guessed pause.
  const bool ran = test_support::wait_until([&] { return !processes_naming(temp).empty(); }, std::chrono::seconds(60));
  LibreOffice::stop_all(std::chrono::seconds(10));
  const bool converter_gone = processes_naming(temp).empty();
  conversion.join();
  const bool cancelled =
      result && !*result && result->error().message == "Conversion failed: the conversion was cancelled";
  const bool copies_gone = fs::is_empty(temp);
  const auto later = LibreOffice::create().convert_to_pdf(input, out, {}, utils::convert_to::Source::Text);
  const bool refused = !later && later.error().summary == "Conversion failed: the program is stopping";
  // Each failed check sets its own bit of the exit status.
  std::_Exit(!ran | !converter_gone << 1 | !cancelled << 2 | !copies_gone << 3 | !refused << 4);
}

}  // namespace

// Real LibreOffice: the program's end stops the conversion under way, kills its
// converter and removes the run's profile and the text's copy (and whatever the
// converter had written into its temporary folder); after it no conversion starts.
TEST_F(ConvertTest, TheProgramsEndStopsTheConversionItsConverterAndItsCopies) {
  ASSERT_TRUE(fs::exists(LibreOffice::create().executable_path()));
  const fs::path temp = dir_ / "temp";
  fs::create_directories(temp);
  const std::string input = (dir_ / "notes.txt").string();
  std::ofstream(input) << "A note the user added, converted while the program ends.\n";
  EXPECT_EXIT(end_during_a_conversion(input, out(), temp), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(processes_naming(temp).empty());
  EXPECT_TRUE(fs::is_empty(temp));
}
