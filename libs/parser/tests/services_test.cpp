/*
 * Tests how a document reaches its reader and what comes back, with a local fake HTTP server in
 * place of the Unstructured API and lambdas in place of the built-in engine. The Services fixture
 * points the process-wide configuration at its own server before each of its tests, and get_parser
 * then picks the service or the engine from that configuration. The tests read the server's
 * recorded requests or count engine calls to prove which way a document went. UnstructuredService
 * is also called directly where its own errors matter.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "parser/service.hpp"
#include "parser/unstructured.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/temp_dir.hpp"

using namespace parser;
using nlohmann::json;
using seaorm_db::entities::DocumentType;
using test_support::FakeHttpServer;
using test_support::FakeResponse;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so directory, server and file are fresh, but the
// configuration outlives them. SetUp therefore sets it again, or a test would inherit the address
// of a server that is gone.
class Services : public testing::Test {
 protected:
  // Runs once, ahead of the first SetUp, because update_config there needs an environment to load
  // from.
  static void SetUpTestSuite() { test_support::fill_config_environment(); }

  void SetUp() override {
    file_ = dir_ / "upload.pdf";
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before a test uploads them.
    std::ofstream(file_) << "%PDF-1.4 bytes";
    use_service("unstructured", server_.base_url() + "/general/v0/general");
  }

  void use_service(std::string type, std::string url) {
    conf::update_config([&](conf::Config& c) {
      c.doc_service_type = type;
      c.unstructured_url = url;
    });
  }

  test_support::TempDir dir_{"parser-upload"};
  FakeHttpServer server_;
  fs::path file_;
};

// Three elements with less and less position data: four corner points and a page number, then only
// three points, then no coordinates at all.
const char* kElements = R"([
  {"type": "Title", "element_id": "e1", "text": "Results",
   "metadata": {"filetype": "application/pdf", "page_number": 2, "languages": ["eng"],
     "coordinates": {"points": [[10.7, 20.2], [10.7, 80.9], [300.5, 80.9], [300.5, 20.2]], "system": "PixelSpace",
                     "layout_width": 1700, "layout_height": 2200}}},
  {"type": "Image", "element_id": "e2", "text": "", "metadata": {"filetype": "application/pdf", "image_base64": "QUJD",
     "coordinates": {"points": [[1, 2], [3, 4], [5, 6]], "system": "PixelSpace", "layout_width": 800, "layout_height": 600}}},
  {"type": "NarrativeText", "element_id": "e3", "text": "Body", "metadata": {"filetype": "application/pdf", "parent_id": null}}
])";

}  // namespace

TEST_F(Services, UploadsTheFormAndConvertsElements) {
  server_.route("POST", "/general/v0/general", [](const auto&) { return FakeResponse::json(kElements); });
  // No engine is passed, so the answer has to come from the service.
  auto doc = get_parser(DocumentType::Pdf, {})->parse(file_.string());
  ASSERT_TRUE(doc.has_value()) << doc.error().message;

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& body = requests[0].body;
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_NE(requests[0].header("content-type").find("multipart/form-data"), std::string::npos);
  for (auto part :
       {"name=\"files\"; filename=\"" + file_.filename().string() + "\"", std::string("Content-Type: application/pdf"),
        std::string("%PDF-1.4 bytes"), std::string("[\"Image\"]"), std::string("hi_res"), std::string("chi_sim"),
        std::string("name=\"coordinates\"")})
    EXPECT_NE(body.find(part), std::string::npos) << part;
  // The languages are sent in a fixed order, chi_sim before eng. The line end in the search ties
  // it to a value that ends there.
  EXPECT_LT(body.find("chi_sim"), body.find("eng\r\n"));

  const json& tree = (*doc)["tree"];
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0]["type"], "TITLE");
  EXPECT_EQ(tree[0]["page_no"], 2);
  // The box takes its left and top from the first point and its right and bottom from the third,
  // each cut to a whole number: (10.7, 20.2) and (300.5, 80.9) become 10, 20, 300, 80.
  EXPECT_EQ(tree[0]["positions"],
            json::parse(R"({"bbox":[[10,20,300,80]],"page_height":2200,"page_no":[2],"page_width":1700})"));
  EXPECT_EQ(tree[0]["display"]["right"], 300);
  EXPECT_EQ(tree[0]["display"]["page_height"], 2200);
  EXPECT_EQ(tree[1]["type"], "IMAGE");
  EXPECT_EQ(tree[1]["base64"], "QUJD");
  // Three points make no box, so it is zero, but the page size next to it is still taken from the
  // layout.
  EXPECT_EQ(tree[1]["positions"]["bbox"], json::parse("[[0,0,0,0]]"));
  EXPECT_EQ(tree[1]["positions"]["page_width"], 800);
  EXPECT_EQ(tree[2]["type"], "SECTION-TEXT");
  // Without a page number the element is put on page 0, and without coordinates box and page size
  // are zero as well.
  EXPECT_EQ(tree[2]["page_no"], 0);
  EXPECT_EQ(tree[2]["positions"], json::parse(R"({"bbox":[[0,0,0,0]],"page_height":0,"page_no":[0],"page_width":0})"));
  EXPECT_EQ(tree[2]["stage"], "unknown");
}

TEST_F(Services, ErrorAnswersAndUnreadableBodies) {
  struct Case {
    FakeResponse answer;
    std::string error_part;
  };
  // An error status whose body is not JSON gets a substitute detail, while a JSON body is quoted
  // as it came. The last two answers have a good status and fail in the reading: one is an object
  // where a list is expected, the other breaks off inside its element.
  const Case cases[] = {
      {FakeResponse::text("gateway down", 502), R"(Unstructured API error: {"detail":"Unknown error"})"},
      {FakeResponse::json(R"({"detail":"bad file"})", 422), R"(Unstructured API error: {"detail":"bad file"})"},
      {FakeResponse::json(R"({"elements":[]})"), "expected a sequence"},
      {FakeResponse::json(R"([{"type":"Title")"), ""},
  };
  for (const auto& c : cases) {
    // Setting the same route again replaces the earlier answer, so one server serves all cases.
    server_.route("POST", "/general/v0/general", [&](const auto&) { return c.answer; });
    auto doc = unstructured::UnstructuredService().process(file_.string(), {});
    ASSERT_FALSE(doc.has_value());
    EXPECT_NE(doc.error().message.find(c.error_part), std::string::npos) << doc.error().message;
  }
  // An empty list is a success at this level. The complaint about a document without text comes
  // later, from the parser that get_parser returns.
  server_.route("POST", "/general/v0/general", [](const auto&) { return FakeResponse::json("[]"); });
  EXPECT_EQ((*unstructured::UnstructuredService().process(file_.string(), {}))["tree"], json::array());
}

TEST_F(Services, UnreadableElementsAreSkipped) {
  // Three elements are dropped, each for its own defect: a layout width with a decimal point where
  // a whole number is expected, a key given twice, and a point with three numbers. The last one
  // has no element_id and no file type and is still kept, so those are optional. One bad element
  // does not fail the document.
  server_.route("POST", "/general/v0/general", [](const auto&) {
    return FakeResponse::json(R"([
      {"type":"Title","element_id":"x","text":"bad width","metadata":{"filetype":"pdf",
        "coordinates":{"points":[],"system":"s","layout_width":1700.0,"layout_height":1}}},
      {"type":"Title","type":"Title","element_id":"x","text":"twice","metadata":{"filetype":"p"}},
      {"type":"Title","element_id":"x","text":"bad point","metadata":{"coordinates":{"points":[[1,2,3]],
        "layout_width":1,"layout_height":1}}},
      {"type":"Table","text":"kept","metadata":{}}])");
  });
  auto doc = unstructured::UnstructuredService().process(file_.string(), {});
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_EQ((*doc)["tree"].size(), 1u);
  EXPECT_EQ((*doc)["tree"][0]["text"], "kept");
  EXPECT_EQ((*doc)["tree"][0]["type"], "TABLE");
}

TEST_F(Services, MissingFileFailsBeforeAnyRequest) {
  // The third path is a directory, which exists but cannot be read as a file.
  for (std::string path : {std::string(), std::string("/nonexistent/a.pdf"), fs::temp_directory_path().string()})
    EXPECT_FALSE(unstructured::UnstructuredService().process(path, {}).has_value()) << path;
  EXPECT_TRUE(server_.requests().empty());
  // Now the file is readable and the connection is what fails; that too comes back as an error.
  use_service("unstructured", "http://127.0.0.1:1/closed");
  EXPECT_FALSE(unstructured::UnstructuredService().process(file_.string(), {}).has_value());
}

TEST_F(Services, ServiceChoiceFollowsTheConfigurationAtEachCall) {
  int engine_calls = 0;
  // Counts its calls, so that the checks below can tell the engine's results from the service's,
  // which have the same text.
  DocAiEngine engine = [&](const std::string& path, std::stop_token) -> ParseResult {
    ++engine_calls;
    if (path.empty()) return tl::make_unexpected(std::string("Doc parse error: no file"));
    return json{{"tree", json::array({json{{"text", "words"}}})}, {"citation_blocks", nullptr}};
  };
  server_.route("POST", "/general/v0/general",
                [](const auto&) { return FakeResponse::json(R"([{"type":"NarrativeText","text":"words","metadata":{}}])"); });
  // The match is exact: "Unstructured" with a capital letter goes to the engine just like an
  // unknown name.
  for (auto type : {"Unstructured", "", "lexavo"}) {
    use_service(type, server_.base_url() + "/general/v0/general");
    auto doc = get_parser(DocumentType::Presentation, engine)->parse(file_.string());
    ASSERT_TRUE(doc.has_value());
    // The engine's answer is passed on whole, including a key whose value is null.
    EXPECT_TRUE(doc->contains("citation_blocks"));
  }
  EXPECT_EQ(engine_calls, 3);
  EXPECT_TRUE(server_.requests().empty());
  // The engine's own error text arrives unchanged as the message.
  auto failed = get_parser(DocumentType::Csv, engine)->parse("");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Doc parse error: no file");

  // The configuration is changed between two calls in one process, and the next get_parser already
  // follows it.
  use_service("unstructured", server_.base_url() + "/general/v0/general");
  EXPECT_TRUE(get_parser(DocumentType::Doc, engine)->parse(file_.string()).has_value());
  EXPECT_EQ(engine_calls, 4);  // the failed call above; this one went to the service
  EXPECT_EQ(server_.requests().size(), 1u);

  // The engine waits under the caller's stop token.
  use_service("", server_.base_url() + "/general/v0/general");
  // Stopped before the parse begins: the parser still calls the engine and accepts its result, so
  // reacting to the token is left to the engine.
  std::stop_source stop;
  stop.request_stop();
  bool stopped = false;
  DocAiEngine watching = [&](const std::string&, std::stop_token token) -> ParseResult {
    stopped = token.stop_requested();
    return json{{"tree", json::array({json{{"text", "words"}}})}};
  };
  EXPECT_TRUE(get_parser(DocumentType::Pdf, watching)->parse(file_.string(), stop.get_token()).has_value());
  EXPECT_TRUE(stopped);
}

// A document that yields nothing to index fails alike whatever its format and reader;
// a content that is no document tree is left to the step that stores it.
TEST_F(Services, EveryFormatWithoutTextEndsAlike) {
  use_service("", server_.base_url());
  // The engine below captures this by reference, so each assignment changes what the next parse
  // receives.
  json content;
  DocAiEngine engine = [&](const std::string&, std::stop_token) -> ParseResult { return content; };
  // Children are rows of cells. Here both the entry and its one cell are blank, so the search for
  // text has to go down into the cells before it gives up.
  const json blank_cells = json::array({json{{"text", ""}, {"children", json::array({json::array({json{{"text", " "}}})})}}});
  // No entries, an entry of white space alone, and blank cells all have to count as no text.
  for (const json& empty : {json{{"tree", json::array()}}, json{{"tree", json::array({json{{"text", " \n\t"}}})}},
                            json{{"tree", blank_cells}, {"citation_blocks", nullptr}}}) {
    content = empty;
    for (auto type : {DocumentType::Pdf, DocumentType::Doc, DocumentType::Presentation, DocumentType::Csv}) {
      auto parsed = get_parser(type, engine)->parse(file_.string());
      ASSERT_FALSE(parsed) << empty.dump();
      EXPECT_EQ(parsed.error().message, "No text was found in the document");
    }
  }
  // Sheets are tried apart from the loop, on a real workbook, since file_ holds PDF bytes.
  auto sheet = get_parser(DocumentType::Sheet, engine)->parse(std::string(PARSER_FIXTURES) + "/empty.xlsx");
  ASSERT_FALSE(sheet);
  EXPECT_EQ(sheet.error().message, "No text was found in the document");

  // The counterpart of the blank cells: one word in a nested cell is enough, even though the entry
  // itself has no text.
  content = json{{"tree", json::array({json{{"text", ""}, {"children", json::array({json::array({json{{"text", "cell"}}})})}}})}};
  EXPECT_TRUE(get_parser(DocumentType::Pdf, engine)->parse(file_.string()));
  // Without a `tree` there is nothing to search, so the content passes instead of being taken for
  // an empty document.
  content = json{{"pages", 1}};
  EXPECT_TRUE(get_parser(DocumentType::Pdf, engine)->parse(file_.string()));
}

// Only the choice is tested and nothing is parsed, so neither the fixture nor an engine is needed.
TEST(ParserChoice, TypesWithAndWithoutParser) {
  EXPECT_EQ(get_parser(DocumentType::Pdf, {})->type(), ParserType::Pdf);
  EXPECT_EQ(get_parser(DocumentType::Doc, {})->type(), ParserType::Docx);
  EXPECT_EQ(get_parser(DocumentType::Sheet, {})->type(), ParserType::Xlsx);
  EXPECT_EQ(get_parser(DocumentType::Presentation, {})->type(), ParserType::Ppt);
  EXPECT_EQ(get_parser(DocumentType::Csv, {})->type(), ParserType::Csv);
  const std::pair<DocumentType, std::string> unparsed[] = {
      {DocumentType::Text, "Text"}, {DocumentType::Markdown, "Markdown"}, {DocumentType::Html, "HTML"},
      {DocumentType::Code, "Code"}};
  // The refusal comes from get_parser itself, before a path is given, and names the type as a user
  // would read it: Html appears as "HTML".
  for (const auto& [type, name] : unparsed) {
    auto none = get_parser(type, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "not implemented: " + name +
                                " files are not read as documents; save the file as PDF and add it again, or add a "
                                "web page by its address");
  }
}
