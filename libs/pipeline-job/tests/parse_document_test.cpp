// The parse-document job on real PDFs through the document-AI engine in local mode, a
// real database and a real queue: what a run stores, where the file goes, and how each
// failure ends.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "documents_world.hpp"
#include "lexavo/lexavo.hpp"
#include "parser/excel.hpp"
#include "pipeline_job/task/left_out_slides.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/stored_size.hpp"
#include "run_sync.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/redis_server.hpp"
#include "test_support/temp_dir.hpp"
#include "utils/convert_to.hpp"
#include "utils/str.hpp"

using namespace pipeline_job;
using namespace pipeline_job::task;
using namespace pipeline_job::task::parse_document;
using pipeline_job_test::DocumentsWorld;
using pipeline_job_test::run_sync;
namespace fs = std::filesystem;

namespace {

const fs::path kUploads = fs::temp_directory_path() / ("velmora-parse-uploads-" + std::to_string(::getpid()));

class ParseDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kUploads / "files");
    ::setenv("LOCAL_FILE_DIR", kUploads.c_str(), 1);
    ::setenv("LEXAVO_MODE", "LOCAL", 1);
    ::setenv("DOC_SERVICE_TYPE", "lexavo", 1);
    DocumentsWorld::get();
  }
  static void TearDownTestSuite() { fs::remove_all(kUploads); }

  void SetUp() override {
    set_mode(conf::Mode::Server);
    const std::string url = test_support::PgCluster::shared().create_database();
    queue_db_ = url.substr(url.rfind('/') + 1);
    conn_.emplace(open_apalis(std::nullopt, url).value());
  }

  static void set_mode(conf::Mode mode) {
    conf::update_config([mode](conf::Config& c) { c.mode = mode; });
  }

  JobResult run(std::int64_t doc, DocumentParseType type, parser::DocAiEngine engine = lexavo::engine()) {
    return run_sync(parse_document::parse_document(ParseDoc{{7, 8, 70, doc}, type}, *conn_, std::move(engine)));
  }

  std::vector<ChunkDoc> chunk_jobs() {
    std::vector<ChunkDoc> jobs;
    const std::string text = test_support::PgCluster::shared().query_one(
        "SELECT coalesce(string_agg(payload::text, E'\\n' ORDER BY id), '') FROM apalis_jobs WHERE job_type = '" +
            std::string(JobKind<ChunkDoc>::name) + "'",
        queue_db_);
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      jobs.push_back(read_chunk_doc(text.substr(start, end - start)).value());
      start = end + 1;
    }
    return jobs;
  }

  DocumentsWorld& world_ = DocumentsWorld::get();
  std::string queue_db_;
  std::optional<ApalisConn> conn_;
};

std::string q(std::int64_t doc) { return std::to_string(doc); }

}  // namespace

namespace {

// A workbook of `rows` rows of one number each; with `broken_sheet`, a second sheet
// "Broken" whose part is not XML.
fs::path number_rows_workbook(const fs::path& path, int rows, bool broken_sheet = false) {
  const std::string command = "/usr/bin/python3 " + std::string(VELMORA_PIPELINE_TEST_DATA) +
                              "/make_number_rows_xlsx.py '" + path.string() + "' " + std::to_string(rows) +
                              (broken_sheet ? " broken" : "");
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// The process's data segment now, in bytes.
rlim_t data_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) << 10;
  return 0;
}

// Bounds the process's data segment to what it holds now and `room` more, for one scope.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

// The address sanitizer's allocator reserves its own regions (shadow, quarantine) against
// the data limit, so there the bound is not set: the sanitized run checks what is stored,
// the plain run also its memory.
class DataLimit {
 public:
  explicit DataLimit(rlim_t room) {
    ::getrlimit(RLIMIT_DATA, &saved_);
    if (kSanitizedAllocator) return;
    const rlimit bound{data_bytes() + room, saved_.rlim_max};
    ::setrlimit(RLIMIT_DATA, &bound);
  }
  ~DataLimit() { ::setrlimit(RLIMIT_DATA, &saved_); }
  DataLimit(const DataLimit&) = delete;
  DataLimit& operator=(const DataLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace

// A sheet of 200,000 ordinary rows (1.3 MB) parses and is stored whole within 1 GiB more
// memory: its rows are written out as their entries one at a time, never held as a
// tree of JSON values (which took some 18 KB a row).
TEST_F(ParseDocument, ASheetOfManyRowsIsStoredWithinBoundedMemory) {
  constexpr int kRows = 200'000;
  const fs::path sheet = number_rows_workbook(kUploads / "files" / "rows.xlsx", kRows);
  const auto whole = parser::converter::ExcelConverter::convert(sheet.string()).value()["tree"][kRows - 1].dump();
  const std::int64_t doc = world_.new_document("sheet", sheet.string());
  {
    DataLimit bound(1ull << 30);
    ASSERT_TRUE(run(doc, DocumentParseType::Create));
  }
  EXPECT_EQ(world_.status(doc), "processing|");
  EXPECT_EQ(world_.one("SELECT total_pages FROM knowledge_documents WHERE id = " + q(doc)), "1");
  EXPECT_EQ(world_.one("SELECT jsonb_array_length(metadata->'fendrel'->'tree') FROM knowledge_documents WHERE id = " +
                       q(doc)),
            std::to_string(kRows));
  EXPECT_EQ(world_.one("SELECT jsonb_array_length(content::jsonb) FROM knowledge_document_pages WHERE document_id = " +
                       q(doc)),
            std::to_string(kRows));
  // The last row as the document of the whole workbook has it.
  EXPECT_EQ(nlohmann::json::parse(world_.one("SELECT metadata->'fendrel'->'tree'->" + std::to_string(kRows - 1) +
                                             " FROM knowledge_documents WHERE id = " + q(doc)))
                .dump(),
            whole);
  EXPECT_TRUE(world_.one("SELECT content FROM knowledge_documents WHERE id = " + q(doc)).starts_with("7\n14\n21\n"));
  EXPECT_EQ(chunk_jobs().size(), 1u);
}

// A sheet left out of a workbook (its part is not XML) is said in the stored result's
// warnings, which the completed document keeps as its message; the rest is read.
TEST_F(ParseDocument, ASheetLeftOutIsSaidInTheStoredWarnings) {
  const fs::path sheet = number_rows_workbook(kUploads / "files" / "broken-sheet.xlsx", 3, true);
  const std::int64_t doc = world_.new_document("sheet", sheet.string());
  ASSERT_TRUE(run(doc, DocumentParseType::Create));
  EXPECT_EQ(world_.status(doc), "processing|");
  EXPECT_EQ(world_.one("SELECT jsonb_array_length(metadata->'fendrel'->'tree') FROM knowledge_documents WHERE id = " +
                       q(doc)),
            "3");
  const std::string warnings =
      world_.one("SELECT metadata->'fendrel'->'warnings' FROM knowledge_documents WHERE id = " + q(doc));
  EXPECT_TRUE(warnings.starts_with("[\"Sheet Broken was left out: xl/worksheets/sheet2.xml")) << warnings;
  EXPECT_EQ(warnings.find(sheet.string()), std::string::npos) << warnings;
}

namespace {

// The workbook the office suite makes of the CSV `text` written at `csv`, as the road of
// an added .csv makes it.
fs::path workbook_of_csv(const fs::path& csv, const std::string& text) {
  const fs::path out = csv.parent_path() / "out";
  fs::create_directories(out);
  std::ofstream(csv, std::ios::binary) << text;
  const auto office = utils::convert_to::LibreOffice::create();
  auto made = office.convert_to_xlsx(csv.string(), out.string(), {}, utils::convert_to::Source::Text);
  EXPECT_TRUE(made) << made.error().message;
  return utils::convert_to::LibreOffice::expected_output_path(csv.string(), out.string(), ".xlsx");
}

}  // namespace

// A sheet's stored text holds one row a line, as the office suite made the workbook of
// a CSV (the road of an added .csv): no row's last cell runs into the next row's first,
// and a cell's own line break stays a blank inside its row.
TEST_F(ParseDocument, ASheetIsStoredOneRowALine) {
  const fs::path dir = kUploads / "files" / "one-row-a-line";
  const std::int64_t doc = world_.new_document(
      "sheet", workbook_of_csv(dir / "samples.csv", "Sample,Mass (g),Note\nS1,2.5,plain\n"
                                                    "S2,10,\"two\nlines\"\nS3,0.125,\"a, b\"\n"));
  ASSERT_TRUE(run(doc, DocumentParseType::Create));
  EXPECT_EQ(world_.one("SELECT content FROM knowledge_documents WHERE id = " + q(doc)),
            "\"Sample\" \"Mass (g)\" \"Note\"\n\"S1\" 2.5 \"plain\"\n\"S2\" 10 \"two lines\"\n\"S3\" 0.125 \"a, b\"");
  fs::remove_all(dir);
}

// A CSV cell longer than a workbook's cell holds is cut by the office suite: the stored
// warnings, which the completed document keeps as its message, name the cell.
TEST_F(ParseDocument, ACsvCellCutToTheWorkbooksBoundIsSaidByItsCell) {
  const fs::path dir = kUploads / "files" / "long-cell";
  const std::int64_t doc = world_.new_document(
      "sheet", workbook_of_csv(dir / "notes.csv", "Sample,Note\nS1," + std::string(40'000, 'y') + "\nS2,short\n"));
  ASSERT_TRUE(run(doc, DocumentParseType::Create));
  EXPECT_EQ(world_.one("SELECT metadata->'fendrel'->'warnings' FROM knowledge_documents WHERE id = " + q(doc)),
            R"(["Sheet notes, cell B2: a cell holds at most 32767 characters; any text past them was left out"])");
  fs::remove_all(dir);
}

namespace {

// The presentation of three slides whose slide 2 `fault` spoils ("missing", "noise").
std::string three_slides(const fs::path& dir, const std::string& fault) {
  const fs::path made = dir / ("made-" + fault + ".pptx");
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  if (!source) throw std::runtime_error("VELMORA_SOURCE_DIR is not set");
  const std::string command = "/usr/bin/python3 " + std::string(VELMORA_PIPELINE_TEST_DATA) + "/make_slides_pptx.py '" +
                              (fs::path(source) / "libs/server/tests/fixtures/slides.pptx").string() + "' '" +
                              made.string() + "' " + fault;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + made.string());
  std::ifstream in(made, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The office suite draws a slide whose part is missing or not XML as a blank page of the
// PDF copy and says nothing: the stored warnings, which the completed document keeps as
// its message, name the slide from the package the copy was made of, on the road of an
// upload (the package kept beside the copy) and of a synced file (its source).
TEST_F(ParseDocument, ASlideTheOfficeSuiteLeftOutIsSaidInTheStoredWarnings) {
  struct Case {
    std::string fault, cause;
    bool synced;
  };
  for (const Case& c : {Case{"missing", "is missing", false}, Case{"noise", "is not XML", true}}) {
    SCOPED_TRACE(c.fault);
    const fs::path dir = kUploads / "files" / "7" / "70";
    fs::create_directories(dir);
    const std::string bytes = three_slides(kUploads, c.fault);
    const std::string hash = utils::str::md5sum(bytes);
    const fs::path package = c.synced ? kUploads / "synced" / "talk.pptx"
                                       : dir / seaorm_db::protocol::knowledge_documents::subtype_of("talk.pptx") /
                                             hash / "talk.pptx";
    const fs::path copies = dir / "converted_from_lib_office" / hash;
    fs::create_directories(package.parent_path());
    fs::create_directories(copies);
    std::ofstream(package, std::ios::binary) << bytes;
    auto made = utils::convert_to::LibreOffice::create().convert_to_pdf(package.string(), copies.string());
    ASSERT_TRUE(made) << made.error().message;
    const std::int64_t doc = world_.new_converted_document(
        "presentation", utils::convert_to::LibreOffice::expected_output_path(package.string(), copies.string(), ".pdf"),
        "talk.pptx", bytes, c.synced ? package.string() : copies.string() + "/talk.pdf");
    ASSERT_TRUE(run(doc, DocumentParseType::Create));
    EXPECT_EQ(world_.one("SELECT metadata->'fendrel'->'warnings' FROM knowledge_documents WHERE id = " + q(doc)),
              R"(["Slide 2 was left out: its part ppt/slides/slide2.xml )" + c.cause + R"("])");
    fs::remove_all(dir);
    fs::remove_all(kUploads / "synced");
  }
}

// The package is judged from a descriptor opened once and digested a piece at a time: a
// presentation far larger than the memory left (a long video among its parts) is checked
// all the same.
TEST(LeftOutSlides, ALargePresentationIsCheckedWithoutHoldingItWhole) {
  const test_support::TempDir dir("large-slides");
  const std::string bytes = three_slides(dir.path(), "missing");
  const fs::path package = dir.path() / "talk.pptx";
  std::ofstream(package, std::ios::binary) << bytes;
  const std::string add_video = "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'a'); "
                                "z.writestr('ppt/media/media1.mp4', bytes(48 << 20)); z.close()\" '" +
                                package.string() + "'";
  ASSERT_EQ(std::system(add_video.c_str()), 0);
  seaorm_db::query::knowledge::documents::DocInfo info;
  info.doc_type = seaorm_db::entities::DocumentType::Presentation;
  info.source_path = package.string();
  {
    std::ifstream in(package, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    info.hash_md5 = utils::str::md5sum(whole);
    info.file_size = static_cast<std::int64_t>(whole.size());
  }
  std::vector<std::string> lines;
  {
    DataLimit bound(16ull << 20);
    lines = left_out_slides::of_document(info);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"Slide 2 was left out: its part ppt/slides/slide2.xml is missing"});
}

// A sheet whose tree passes what the database holds in one JSON array is refused with
// that cause, whether its text alone already passes the bound (refused before anything
// is sent) or only its stored form does (the database's refusal, said the same way);
// nothing of it is stored and no chunking follows.
TEST_F(ParseDocument, ASheetTooLargeToStoreFailsWithTheCauseAndStoresNothing) {
  struct Case {
    int rows;
    const char* cause;
  };
  for (const Case& c : {Case{1'000'000, "its JSON text alone takes more than 268435455 bytes"},
                        Case{620'000, "total size of jsonb array elements exceeds the maximum of 268435455 bytes"}}) {
    SCOPED_TRACE(c.rows);
    const fs::path sheet =
        number_rows_workbook(kUploads / "files" / ("rows-" + std::to_string(c.rows) + ".xlsx"), c.rows);
    const std::int64_t doc = world_.new_document("sheet", sheet.string());
    {
      DataLimit bound(3ull << 30);
      ASSERT_TRUE(run(doc, DocumentParseType::Create));
    }
    const std::string status = world_.status(doc);
    EXPECT_TRUE(status.starts_with("failed|The document is too large to store: its content tree of ")) << status;
    EXPECT_NE(status.find("passes the database's limit of 268435455 bytes for one JSON array"), std::string::npos)
        << status;
    EXPECT_NE(status.find(c.cause), std::string::npos) << status;
    EXPECT_NE(status.find("Split the file into smaller files"), std::string::npos) << status;
    EXPECT_EQ(world_.one("SELECT metadata::text FROM knowledge_documents WHERE id = " + q(doc)), "{}");
    EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_document_pages WHERE document_id = " + q(doc)), "0");
    fs::remove(sheet);
  }
  EXPECT_TRUE(chunk_jobs().empty());
}

TEST_F(ParseDocument, ARealPdfIsStoredAndHandedToChunking) {
  const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "7", "report.pdf");
  const std::int64_t doc = world_.new_document("pdf", pdf.string());
  auto result = run(doc, DocumentParseType::Create);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(world_.status(doc), "processing|");
  EXPECT_EQ(world_.one("SELECT total_pages FROM knowledge_documents WHERE id = " + q(doc)), "3");
  EXPECT_NE(world_.one("SELECT content FROM knowledge_documents WHERE id = " + q(doc)).find("Findings on topic 2"),
            std::string::npos);
  EXPECT_EQ(world_.one("SELECT string_agg(page_number::text, ',' ORDER BY page_number) FROM knowledge_document_pages "
                       "WHERE document_id = " +
                       q(doc)),
            "1,2,3");
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_document_outlines WHERE document_id = " + q(doc)), "1");
  EXPECT_EQ(world_.one("SELECT outlines->0->>'title' FROM knowledge_document_outlines WHERE document_id = " + q(doc)),
            "Chapter 1");
  // The metadata holds only the cleaned tree under the configured key.
  EXPECT_EQ(world_.one("SELECT string_agg(k, ',') FROM knowledge_documents, jsonb_object_keys(metadata) k WHERE id = " +
                       q(doc)),
            "fendrel");
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_documents, jsonb_array_elements(metadata->'fendrel'->'tree') n "
                       "WHERE id = " +
                       q(doc) + " AND n->>'text' ~ '[\\x01-\\x1f]'"),
            "0");
  // The parse result is stored compressed with lz4 (these pages are too short to compress).
  EXPECT_EQ(world_.one("SELECT pg_column_compression(metadata) FROM knowledge_documents WHERE id = " + q(doc)), "lz4");
  EXPECT_EQ(world_.one("SELECT source_path || '|' || tmp_path FROM knowledge_documents WHERE id = " + q(doc)),
            "/static/7/report.pdf|/static/7/report.pdf");
  EXPECT_TRUE(fs::exists(pdf));  // server mode keeps the file
  auto jobs = chunk_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], (ChunkDoc{{7, 8, 70, doc}, DocumentParseType::Create}));

  // An update takes the stored tree again and replaces the pages.
  world_.run("UPDATE knowledge_document_pages SET content = 'stale' WHERE document_id = " + q(doc));
  auto updated = run(doc, DocumentParseType::Update);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_document_pages WHERE document_id = " + q(doc) +
                       " AND content <> 'stale'"),
            "3");
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_document_outlines WHERE document_id = " + q(doc)), "1");
  ASSERT_EQ(chunk_jobs().size(), 2u);
  EXPECT_EQ(chunk_jobs()[1].parse_type, DocumentParseType::Update);
}

TEST_F(ParseDocument, APdfWithoutAnOutlineIsStoredWithAnEmptyOutlineAndNoError) {
  // Its catalog has no outline dictionary, as most PDFs: nothing is wrong, so the parse
  // stores an empty outline, notes no failure and logs one warning and no error.
  const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "5", "plain.pdf", 2, false);
  const std::int64_t doc = world_.new_document("pdf", pdf.string());
  test_support::LogCapture log;
  auto result = run(doc, DocumentParseType::Create);
  ASSERT_TRUE(result) << result.error().display();
  for (const auto& e : log.events()) EXPECT_NE(e.level, "error") << e.target << ": " << e.message;
  EXPECT_TRUE(log.contains("[utils] [gen_document_outline_from_path] document has no outlines"));
  EXPECT_EQ(world_.status(doc), "processing|");
  EXPECT_EQ(world_.one("SELECT string_agg(outlines::text, ',') FROM knowledge_document_outlines WHERE document_id = " +
                       q(doc)),
            "[]");
  EXPECT_EQ(world_.one("SELECT string_agg(status::text || ' ' || metadata::text, ',' ORDER BY id) FROM "
                       "knowledge_document_history WHERE document_id = " +
                       q(doc)),
            R"(processing {})");
  EXPECT_EQ(world_.one("SELECT total_pages FROM knowledge_documents WHERE id = " + q(doc)), "2");
  ASSERT_EQ(chunk_jobs().size(), 1u);
}

TEST_F(ParseDocument, ASyncedFileKeepsItsOwnPathWhenItsCopyIsServed) {
  // A synced text converted at sync time: the converted copy is served, while the
  // document still names the file in the synced folder, which the folder sync compares.
  const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "7" / "71", "notes.pdf");
  world_.run(
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES "
      "(71, 8, 'synced', 7, 'h71', true, '/home/me/papers'); INSERT INTO knowledge_documents (id, "
      "knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id, tmp_path, source_path, "
      "status) VALUES (7101, 71, 'notes.txt', 'file_upload', 'pdf', 'token', 7, '" +
      pdf.string() + "', '/home/me/papers/notes.txt', 'pending')");
  auto result = run(7101, DocumentParseType::Create);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(world_.one("SELECT source_path || '|' || tmp_path FROM knowledge_documents WHERE id = 7101"),
            "/home/me/papers/notes.txt|/static/7/71/notes.pdf");
}

TEST_F(ParseDocument, LocalModeRemovesOnlyFilesInsideTheUploadFolderOnceStored) {
  set_mode(conf::Mode::Local);
  const fs::path inside = pipeline_job_test::make_pdf(kUploads / "files" / "1", "inside.pdf");
  test_support::TempDir elsewhere("parse-outside");
  const fs::path outside = pipeline_job_test::make_pdf(elsewhere.path(), "outside.pdf");
  const fs::path sibling =
      pipeline_job_test::make_pdf(kUploads.string() + "2", "sibling.pdf");  // shares the folder's leading text

  const std::int64_t a = world_.new_document("pdf", inside.string());
  ASSERT_TRUE(run(a, DocumentParseType::Create));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(world_.one("SELECT tmp_path FROM knowledge_documents WHERE id = " + q(a)), "");

  for (const auto& kept : {outside, sibling}) {
    const std::int64_t d = world_.new_document("pdf", kept.string());
    ASSERT_TRUE(run(d, DocumentParseType::Create));
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(world_.one("SELECT tmp_path FROM knowledge_documents WHERE id = " + q(d)), kept.string());
  }
  fs::remove_all(kUploads.string() + "2");

  // A store that fails keeps the file for the next attempt.
  const fs::path kept = pipeline_job_test::make_pdf(kUploads / "files" / "2", "kept.pdf");
  const std::int64_t b = world_.new_document("pdf", kept.string());
  auto no_tree = [](const std::string&, std::stop_token) -> parser::ParseResult {
    return nlohmann::json{{"pages", 1}};
  };
  ASSERT_TRUE(run(b, DocumentParseType::Create, no_tree));
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(ParseDocument, FailuresEndAsTheJobSays) {
  // Unreadable file: the document fails with the job's own text, and the job ends: no
  // run again reads the same bytes otherwise.
  const fs::path broken = kUploads / "files" / "broken.pdf";
  { std::ofstream(broken) << "%PDF-1.4 not really"; }
  const std::int64_t a = world_.new_document("pdf", broken.string());
  std::optional<test_support::LogCapture> log(std::in_place);
  auto r = run(a, DocumentParseType::Create);
  // A refused file is logged once, as a warning naming the document, the file and the cause.
  std::vector<std::string> said;
  for (const auto& e : log->events())
    if (e.level == "warning" || e.level == "error" || e.level == "critical") said.push_back(e.level + " " + e.message);
  log.reset();
  EXPECT_EQ(said, std::vector<std::string>{
                      "warning [pipeline-job] [get_doc_content] Failed to parse document. doc_id: " + q(a) +
                      ", file: \"broken.pdf\", error: Doc parse error: Failed to parse document: "
                      "the PDF is damaged and cannot be read (no objects found)"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JobError::Kind::Failed);
  // The stored status says why: the job's text, then the reader's.
  EXPECT_EQ(world_.status(a),
            "failed|[parse doc] Failed to get parsed result " + q(a) +
                ": Doc parse error: Failed to parse document: the PDF is damaged and cannot be read (no "
                "objects found)");
  const std::int64_t missing = world_.new_document("pdf", (kUploads / "files" / "gone.pdf").string());
  EXPECT_FALSE(run(missing, DocumentParseType::Create));
  EXPECT_EQ(world_.status(missing), "failed|[parse doc] Failed to get parsed result " + q(missing) +
                                        ": IO error: No such file or directory (os error 2)");
  // A broken spreadsheet fails with the reader's reason, its file named without the server's folders.
  const fs::path sheet = kUploads / "files" / "broken.xlsx";
  { std::ofstream(sheet) << "not a zip archive"; }
  const std::int64_t book = world_.new_document("sheet", sheet.string());
  EXPECT_FALSE(run(book, DocumentParseType::Create));
  EXPECT_EQ(world_.status(book), "failed|[parse doc] Failed to get parsed result " + q(book) +
                                     ": Cannot open broken.xlsx: it is not an Excel workbook (Not a zip archive)");
  // A workbook without a cell ends like any document without text, not "completed" empty.
  const fs::path blank = kUploads / "files" / "blank.xlsx";
  fs::copy_file(fs::path(std::getenv("VELMORA_SOURCE_DIR")) / "libs/parser/tests/fixtures/empty.xlsx", blank,
                fs::copy_options::overwrite_existing);
  const std::int64_t nothing = world_.new_document("sheet", blank.string());
  EXPECT_FALSE(run(nothing, DocumentParseType::Create));
  EXPECT_EQ(world_.status(nothing),
            "failed|[parse doc] Failed to get parsed result " + q(nothing) + ": No text was found in the document");
  EXPECT_TRUE(chunk_jobs().empty());

  // Storage failure: the document fails with the storage's text; the job is done, no chunk job.
  const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "3", "c.pdf");
  const std::int64_t b = world_.new_document("pdf", pdf.string());
  // The engine is given a stop token the job's cancellation (its time-out, shutdown) requests.
  bool stoppable = false;
  auto no_tree = [&](const std::string&, std::stop_token stop) -> parser::ParseResult {
    stoppable = stop.stop_possible();
    return nlohmann::json{{"pages", 1}};
  };
  ASSERT_TRUE(run(b, DocumentParseType::Create, no_tree));
  EXPECT_TRUE(stoppable);
  EXPECT_EQ(world_.status(b).rfind("failed|Failed to get file content. Original JSON: ", 0), 0u) << world_.status(b);
  EXPECT_TRUE(chunk_jobs().empty());
}

// The database drops the session that writes the document's paths once its chunk job is
// queued, in either mode: the job still ends well, the update's failure is logged with
// its cause, and the next statement gets a session of its own again.
TEST_F(ParseDocument, APathUpdateWhoseSessionDropsIsLoggedAndTheJobEnds) {
  world_.run(
      "CREATE FUNCTION drop_own_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$");
  std::size_t queued = 0;
  for (const conf::Mode mode : {conf::Mode::Server, conf::Mode::Local}) {
    SCOPED_TRACE(mode == conf::Mode::Local ? "local" : "server");
    set_mode(mode);
    const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "6", "dropped.pdf");
    const std::int64_t doc = world_.new_document("pdf", pdf.string());
    world_.run("CREATE TRIGGER drop_on_path BEFORE UPDATE ON knowledge_documents FOR EACH ROW WHEN (NEW.id = " +
               q(doc) + " AND NEW.tmp_path IS DISTINCT FROM OLD.tmp_path) EXECUTE FUNCTION drop_own_session()");
    test_support::LogCapture log;
    auto result = run(doc, DocumentParseType::Create);
    world_.run("DROP TRIGGER drop_on_path ON knowledge_documents");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(log.contains("[pipeline-job] [parse_document] Failed to update document paths. doc_id: " + q(doc) +
                             ", error: query db error: Connection Error: The database server is not answering (it "
                             "is restarting or stopped); repeat the request in a few seconds"));
    EXPECT_TRUE(
        log.contains("[pipeline-job] [parse_document] Successfully completed parse document task. doc_id: " + q(doc)));
    EXPECT_EQ(world_.one("SELECT tmp_path FROM knowledge_documents WHERE id = " + q(doc)), pdf.string());
    EXPECT_EQ(fs::exists(pdf), mode == conf::Mode::Server);
    const auto jobs = chunk_jobs();
    ASSERT_EQ(jobs.size(), ++queued);
    EXPECT_EQ(jobs.back().identity.knowledge_document_id, doc);
  }
  world_.run("DROP FUNCTION drop_own_session()");
  // The job's own database calls go on.
  const std::int64_t after = world_.new_document("pdf", "");
  using seaorm_db::query::knowledge::documents::DocumentsQuery;
  EXPECT_TRUE(DocumentsQuery::update_document_tmp_path(seaorm_db::get_db(), after, "/next"));
}

// A parse run again after its work was done (the end of its first run was not recorded,
// or a start gave its document its parse again) finds its tree stored and its file
// settled, in either mode: a document completed or failed since is left as it stands, one
// still waiting for its chunks gets its chunk job again; none fails for a file that is gone.
TEST_F(ParseDocument, AParseRunAgainAfterItsWorkWasDoneLeavesItsDocumentAlone) {
  const struct {
    const char* name;
    const char* set_since;  // by the chunk job, after the first run
    std::string status;
    std::size_t chunk_jobs_again;
  } cases[] = {
      {"completed", "status = 'completed', status_message = NULL", "completed|", 0},
      {"failed", "status = 'failed', status_message = 'the vectors could not be written'",
       "failed|the vectors could not be written", 0},
      {"waiting for its chunks", "status = 'processing'", "processing|", 1},
  };
  for (const conf::Mode mode : {conf::Mode::Server, conf::Mode::Local}) {
    set_mode(mode);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode == conf::Mode::Local ? "local, " : "server, ") + c.name);
      const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "8", "twice.pdf");
      const std::int64_t doc = world_.new_document("pdf", pdf.string());
      ASSERT_TRUE(run(doc, DocumentParseType::Create));
      world_.run(std::string("UPDATE knowledge_documents SET ") + c.set_since + " WHERE id = " + q(doc));
      const std::size_t queued = chunk_jobs().size();
      auto again = run(doc, DocumentParseType::Create);
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(world_.status(doc), c.status);
      EXPECT_EQ(chunk_jobs().size(), queued + c.chunk_jobs_again);
      if (c.chunk_jobs_again > 0) EXPECT_EQ(chunk_jobs().back().identity.knowledge_document_id, doc);
    }
  }
}

// The database drops the session that stores the content (its backend ended under it):
// the run fails as one that may pass, the document "processing" naming the cause, and the
// run again stores the content and queues the chunk job.
TEST_F(ParseDocument, AContentWriteWhoseSessionDropsIsRunAgain) {
  world_.run("CREATE SEQUENCE page_drops");
  world_.run(
      "CREATE FUNCTION drop_page_session_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF nextval('page_drops') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$");
  world_.run("CREATE TRIGGER drop_page_once BEFORE INSERT ON knowledge_document_pages FOR EACH ROW EXECUTE FUNCTION "
             "drop_page_session_once()");
  const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "9", "pages.pdf");
  const std::int64_t doc = world_.new_document("pdf", pdf.string());
  auto first = run(doc, DocumentParseType::Create);
  world_.run("DROP TRIGGER drop_page_once ON knowledge_document_pages; DROP FUNCTION drop_page_session_once(); "
             "DROP SEQUENCE page_drops");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, JobError::Kind::Passing);
  EXPECT_EQ(world_.status(doc),
            "processing|Trying again: query db error: Connection Error: The database server is not answering (it is "
            "restarting or stopped); repeat the request in a few seconds");
  EXPECT_TRUE(chunk_jobs().empty());
  auto again = run(doc, DocumentParseType::Create);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(world_.status(doc), "processing|");
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_document_pages WHERE document_id = " + q(doc)), "3");
  EXPECT_EQ(chunk_jobs().size(), 1u);
}

TEST_F(ParseDocument, AQueueThatIsDownThenBackGivesOneChunkJob) {
  test_support::RedisServer redis;
  auto queue = open_apalis(redis.url(), std::nullopt).value();
  const fs::path pdf = pipeline_job_test::make_pdf(kUploads / "files" / "4", "q.pdf");
  const std::int64_t doc = world_.new_document("pdf", pdf.string());
  redis.stop();
  auto first = run_sync(
      parse_document::parse_document(ParseDoc{{7, 8, 70, doc}, DocumentParseType::Create}, queue, lexavo::engine()));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display().rfind("FailedError: ", 0), 0u);
  EXPECT_EQ(first.error().kind, JobError::Kind::Passing);  // the queue may be back for the next run
  EXPECT_EQ(world_.status(doc), "processing|");
  redis.start();
  auto second = run_sync(
      parse_document::parse_document(ParseDoc{{7, 8, 70, doc}, DocumentParseType::Create}, queue, lexavo::engine()));
  ASSERT_TRUE(second) << second.error().display();  // the retried Create replaces its own pages
  EXPECT_EQ(world_.status(doc), "processing|");
  EXPECT_EQ(redis.cli("LLEN '" + std::string(JobKind<ChunkDoc>::name) + ":pending'"), "1");
}

TEST(DumpDocContent, TreesOfEveryShape) {
  ::setenv("LOCAL_FILE_DIR", kUploads.c_str(), 1);
  auto& world = DocumentsWorld::get();
  struct Case {
    std::string content;
    std::string expect;  // "pages|total|text" or the error's start
  } cases[] = {
      {R"({"tree":[{"page_no":0,"text":"Hel\tlo"},{"page_no":0,"text":"Wor\nld"},{"page_no":1,"text":"!"}]})",
       "1,2|2|HelloWorld!"},
      {R"({"tree":[{"page_no":0,"text":"a"},{"page_no":4,"text":"b"}]})", "1,5|5|ab"},
      {R"({"tree":[{"page_no":-1,"text":"a"},{"page_no":2.5,"text":"b"},{"page_no":"3","text":"c"},7,{"text":5}]})",
       "1|1|abc"},
      {R"({"tree":[{"page_no":0,"text":"it's \u0085x\u0001"}],"citation_blocks":[{"t":"a\tb"}]})", "1|1|it's x"},
      {R"({"tree":[]})", "||"},
      {R"({"tree":{"not":"an array"}})", "||"},
      {R"({"pages":[]})", "Failed to get file content. Original JSON: "},
  };
  for (const auto& c : cases) {
    const std::int64_t doc = world.new_document("pdf", "");
    auto content = nlohmann::json::parse(c.content);
    auto r = dump_doc_content(doc, content, DocumentParseType::Create);
    if (!r) {
      EXPECT_EQ(r.error().text.rfind(c.expect, 0), 0u) << c.content << " -> " << r.error().text;
      continue;
    }
    const std::string got =
        world.one(
            "SELECT coalesce(string_agg(page_number::text, ',' ORDER BY page_number), '') FROM "
            "knowledge_document_pages WHERE document_id = " +
            q(doc)) +
        "|" + world.one("SELECT coalesce(total_pages::text, '') FROM knowledge_documents WHERE id = " + q(doc)) + "|" +
        world.one("SELECT content FROM knowledge_documents WHERE id = " + q(doc));
    EXPECT_EQ(got, c.expect) << c.content;
  }
  // Strings outside the tree keep their control characters.
  const std::int64_t doc = world.new_document("pdf", "");
  auto content = nlohmann::json::parse(R"({"tree":[{"page_no":0,"text":"x"}],"citation_blocks":[{"t":"a\tb"}]})");
  ASSERT_TRUE(dump_doc_content(doc, content, DocumentParseType::Create));
  EXPECT_EQ(
      world.one("SELECT metadata->'fendrel'->'citation_blocks'->0->>'t' FROM knowledge_documents WHERE id = " + q(doc)),
      "a\tb");
}

namespace {

// The bounds read from a text's bytes (stored_size) held to what the real conversion and
// parse make of it, whatever its lines look like: a CSV's sheet never takes less room
// than its bound says, and comes near it; a text's printed lines are those the office
// suite sets on its pages, and at the bound of printed lines the tree of every shape
// would still fit the database with room to spare.
TEST_F(ParseDocument, TheBoundsReadFromATextsBytesHoldForWhatIsConvertedAndStored) {
  auto repeat = [](auto line, std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += line(i);
    return text;
  };
  const std::size_t size = 120'000;
  // The suite's text page holds 62 printed lines.
  constexpr double kPrintedLinesPerPage = 62;
  const struct {
    const char* name;
    const char* subtype;
    std::string text;
    double least_share;  // of what is stored, at least (a sheet's)
  } cases[] = {
      {"words.txt", "plain", repeat([](int i) { return "w" + std::to_string(i % 97) + "\n"; }, size), 0},
      {"list.txt", "plain", repeat([](int i) { return "line " + std::to_string(100000 + i) + " of the list\n"; }, size),
       0},
      {"blank-between.md", "markdown", repeat([](int i) { return "- item " + std::to_string(i) + "\n\n"; }, size), 0},
      {"prose.txt", "plain",
       repeat([](int i) { return "The measured samples were compared with the reference series " +
                                 std::to_string(i) + ".\n"; }, size), 0},
      {"paragraphs.txt", "plain", repeat([](int i) {
         std::string p;
         while (p.size() < 1000) p += "the samples were compared with the reference series " + std::to_string(i) + " ";
         return p + "\n\n";
       }, size), 0},
      // Lines without a blank to break at, and lines of references the engine cites.
      {"encoded.txt", "plain", repeat([](int i) {
         std::string line;
         for (unsigned x = static_cast<unsigned>(i) * 2654435761u; line.size() < 76; x = x * 1103515245u + 12345u)
           line += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(x >> 7) % 64];
         return line + "\n";
       }, size), 0},
      {"references.txt", "plain", repeat([](int i) {
         return "[" + std::to_string(i % 500 + 1) + "] Smith, J. and Lee, K. (2004). Results of the runs [" +
                std::to_string(i % 50 + 1) + "].\n";
       }, size), 0},
      {"few-lines.txt", "plain", repeat([](int) {
         std::string p;
         while (p.size() < 40'000) p += "the samples were compared with the reference series ";
         return p + "\n";
       }, size), 0},
      {"cells.csv", "csv", repeat([](int i) { return std::to_string(i % 10) + "\n"; }, size), 0.8},
      {"rows.csv", "csv", repeat([](int i) { return std::to_string(i) + ",alpha " + std::to_string(i) + ",0.5\n"; }, size),
       0.5},
  };
  const auto office = utils::convert_to::LibreOffice::create();
  // The conversions, each a run of the office suite of its own, go side by side: one after
  // the other they took most of this test's time.
  std::vector<std::future<tl::expected<void, utils::convert_to::Error>>> conversions;
  for (const auto& c : cases) {
    const fs::path dir = kUploads / "files" / "bound" / c.name;
    fs::create_directories(dir / "out");
    const fs::path in = dir / c.name;
    std::ofstream(in, std::ios::binary) << c.text;
    const bool sheet = std::string(c.subtype) == "csv";
    conversions.push_back(std::async(std::launch::async, [&office, in, dir, sheet] {
      return sheet ? office.convert_to_xlsx(in.string(), (dir / "out").string(), {}, utils::convert_to::Source::Text)
                   : office.convert_to_pdf(in.string(), (dir / "out").string(), {}, utils::convert_to::Source::Text);
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path dir = kUploads / "files" / "bound" / c.name;
    const fs::path in = dir / c.name;
    const bool sheet = std::string(c.subtype) == "csv";
    auto done = conversions[i].get();
    ASSERT_TRUE(done) << done.error().message;
    const fs::path out =
        utils::convert_to::LibreOffice::expected_output_path(in.string(), (dir / "out").string(), sheet ? ".xlsx" : ".pdf");
    const std::int64_t doc = world_.new_document(sheet ? "sheet" : "pdf", out.string());
    ASSERT_TRUE(run(doc, DocumentParseType::Create));
    ASSERT_TRUE(world_.status(doc).starts_with("processing")) << world_.status(doc);
    const double stored = std::stod(
        world_.one("SELECT pg_column_size(metadata->'fendrel'->'tree') FROM knowledge_documents WHERE id = " + q(doc)));
    if (sheet) {
      const double least = static_cast<double>(stored_size::least_tree_bytes(c.subtype, c.text));
      EXPECT_LE(least, stored);
      EXPECT_GE(least, c.least_share * stored);
    } else {
      const double pages = std::stod(world_.one(
          "SELECT max((e->>'page_no')::int) + 1 FROM knowledge_documents, jsonb_array_elements(metadata->'fendrel'->"
          "'tree') e WHERE id = " + q(doc)));
      const double printed = static_cast<double>(stored_size::printed_lines(c.subtype, c.text));
      EXPECT_GT(printed, (pages - 1) * kPrintedLinesPerPage);
      EXPECT_LE(printed, pages * kPrintedLinesPerPage);
      // Three times the tree of a text at the bound would still fit the database.
      EXPECT_LT(3 * stored / printed * static_cast<double>(stored_size::kMostPrintedLines),
                static_cast<double>(stored_size::kMostJsonValueBytes));
    }
    fs::remove_all(dir);
  }
}

}  // namespace
