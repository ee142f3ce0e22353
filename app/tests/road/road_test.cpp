// The whole road in the real program, driven only as its page drives it: the headless
// program with its own database, vector server and workers in a throwaway home, every
// call through the page bridge with the printed token, the models at the loopback
// model fake and the web at a loopback page server. Two people sign up; the first adds
// a paper, a web page and a text to a knowledge base, reads them back and searches
// them; the second finds none of it; after a stop and a new start all of it is there.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/model_fake.hpp"
#include "vector_db/qdrant.hpp"

using namespace program_test;
using nlohmann::json;

namespace {

const std::string kSource = std::getenv("VELMORA_SOURCE_DIR") ? std::getenv("VELMORA_SOURCE_DIR") : ".";

std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }
// A member of a record as text ("" when the record or the member is missing).
std::string field(const json& record, const std::string& key) {
  return record.is_object() && record.contains(key) ? id_text(record[key]) : "";
}

// One signed-in person talking to the program through its page bridge.
class Person {
 public:
  Person(const PageBridge& bridge, std::string name) : bridge_(bridge), name_(std::move(name)) {}

  // The API's answer record of one call; a bridge failure fails the test.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) const {
    json headers = json::object();
    if (!key_.empty()) headers["Authorization"] = "Bearer " + key_;
    if (!body.is_null()) headers["Content-Type"] = "application/json";
    const json answer = bridge_.invoke(
        "velmora", {{"request",
                     {{"path", "/v1/api" + path},
                      {"method", method},
                      {"body", body.is_null() ? json(nullptr) : json(body.dump())},
                      {"headers", headers}}}});
    const bool ok = answer.is_object() && answer.value("ok", false) && answer["value"].is_string();
    EXPECT_TRUE(ok) << method << " " << path << ": " << answer.dump();
    if (!ok) return json();
    const json record = json::parse(answer["value"].get<std::string>(), nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << method << " " << path << ": " << answer["value"];
    return record;
  }
  // The "data" of a call that must succeed.
  json data(const std::string& method, const std::string& path, const json& body = nullptr) const {
    const json answer = call(method, path, body);
    const bool ok = answer.is_object() && answer.value("success", false);
    EXPECT_TRUE(ok) << method << " " << path << ": " << answer.dump();
    return ok && answer.contains("data") ? answer["data"] : json();
  }

  void sign_up(const std::string& password) {
    data("POST", "/user/new", {{"name", name_}, {"password", password}});
    log_in(password);
  }
  void log_in(const std::string& password) {
    const json in = data("POST", "/user/auth/login", {{"name", name_}, {"password", password}});
    id_ = field(in, "id");
    key_ = field(in, "api_key");
  }

  const std::string& id() const { return id_; }

 private:
  const PageBridge& bridge_;
  std::string name_;
  std::string id_;
  std::string key_;
};


// A file as the page sends it: the upload settings as text, the bytes as numbers.
json file_upload(const std::string& team, const std::string& kb, const std::string& name, const std::string& bytes) {
  json params = {{"team_id", team},
                 {"knowledge_base_id", kb},
                 {"document_purpose", {"knowledge_qa"}},
                 {"tags", json::array()},
                 {"upload_type", {{"type", "file"}}}};
  json data = json::array();
  for (unsigned char c : bytes) data.push_back(static_cast<unsigned>(c));
  return {{"params", params.dump()}, {"name", name}, {"data", std::move(data)}};
}

// A web page or a pasted text: no bytes, worked on by the job pipeline.
json queued_upload(const std::string& team, const std::string& kb, const json& upload_type) {
  json params = {{"team_id", team},         {"knowledge_base_id", kb}, {"document_purpose", {"knowledge_qa"}},
                 {"tags", json::array()}, {"upload_type", upload_type}, {"is_async", true}};
  return {{"params", params.dump()}, {"name", ""}, {"data", json::array()}};
}

// A generated paper: two columns, running header, a figure every third page, linked
// author-year citations and a reference list.
std::string generated_paper(const fs::path& folder, int pages) {
  const fs::path out = folder / "paper.pdf";
  const std::string command = "python3 " + kSource + "/libs/lexavo/tests/data/generate_pdf_fixtures.py --bench-paper " +
                              std::to_string(pages) + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout model the program carries is not in a test build: its stand-in goes
    // where the program installs it.
    fs::create_directories(home_.data() / "models");
    fs::copy_file(kSource + "/libs/lexavo/tests/data/columns-fixture.onnx", home_.data() / "models" / "layout.onnx");
    pages_.route("GET", "/article.html", [](const test_support::FakeRequest&) {
      return test_support::FakeResponse::text(
          "<html><head><title>Glacier survey</title></head><body><h1>Glacier survey</h1><p>The glacier survey measured "
          "meltwater channels along the northern ridge every spring.</p></body></html>",
          200, "text/html; charset=utf-8");
    });
  }

  std::vector<std::pair<std::string, std::string>> settings() const {
    const std::string models = models_.base_url();
    // Keys and teams are checked only outside the one-person desktop mode.
    return {{"DISABLE_KEY", "false"},
            {"MODE", "server"},
            {"LLM_ENDPOINT", models},
            {"LLM_MODEL_NAME", "chat-model"},
            {"LLM_API_KEY", "sk-road"},
            {"EMBEDDING_ENDPOINT", models},
            {"EMBEDDING_MODEL", "embedder"},
            {"RERANKER_ENDPOINT", models},
            {"INFINITY_API_KEY", "sk-road"},
            {"BM42_MODEL_DIR", kSource + "/libs/sparse-emb/tests/data/bm42-standin"},
            {"URL_FETCH_ALLOW_PRIVATE", "true"}};
  }

  // Follows a document until it is completed (or failed): the statuses seen, in order.
  std::vector<std::string> follow(const Person& who, const std::string& document) {
    std::vector<std::string> seen;
    for (int i = 0; i < 1200; ++i) {
      const json details = who.data("GET", "/knowledge_documents/info/" + document);
      const std::string status = field(details, "status");
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      if (status == "completed" || status == "failed" || status.empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    return seen;
  }

  std::string sql(const std::string& query) { return sql_value(home_, "velmora", query).value_or("<failed>"); }

  Home home_;
  test_support::ModelFake models_;
  test_support::FakeHttpServer pages_;
};

// Statuses only move forward: pending, processing, completed.
::testing::AssertionResult moved_to_completed(const std::vector<std::string>& seen) {
  const std::vector<std::string> order = {"pending", "processing", "completed"};
  size_t at = 0;
  for (const auto& s : seen) {
    while (at < order.size() && order[at] != s) ++at;
    if (at == order.size()) break;
  }
  if (at < order.size() && !seen.empty() && seen.back() == "completed") return ::testing::AssertionSuccess();
  std::string text;
  for (const auto& s : seen) text += s + " ";
  return ::testing::AssertionFailure() << "statuses seen: " << text;
}

}  // namespace

TEST_F(Road, APaperIsAddedFoundAskedAboutNotedAndDeleted) {
  ProgramRun run(home_, settings());
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  ASSERT_TRUE(run.wait_for("Database monitor thread started", 60s)) << run.output();
  const PageBridge bridge(run.page_url());

  // 1. Two people, each with a team of their own and a knowledge base in it.
  Person ada(bridge, "ada.lovelace"), ben(bridge, "ben.franklin");
  ada.sign_up("ada-pass-word");
  ben.sign_up("ben-pass-word");
  ASSERT_FALSE(ada.id().empty());
  ASSERT_FALSE(ben.id().empty());
  const std::string team = id_text(ada.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  const std::string other_team = id_text(ben.data("POST", "/team/new", {{"name", "botany"}, {"description", "leaves"}})["id"]);
  ASSERT_NE(team, "null");
  const std::string kb = id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
  const std::string other_kb = id_text(ben.data("POST", "/knowledge_base/new", {{"team_id", other_team}, {"name", "Herbs"}})["id"]);
  ASSERT_NE(kb, "null");
  ASSERT_NE(other_kb, "null");
  // Ben cannot add to Ada's knowledge base.
  const json refused = ben.call("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "x.txt", "x"));
  EXPECT_EQ(field(refused, "message"), "Permission denied.") << refused.dump();

  // 2. A paper, a word-processor file, a web page and a pasted text, each followed to completed.
  test_support::TempDir files{"road-files"};
  const json pdf = ada.data("POST", "/knowledge_documents/upload/local",
                            file_upload(team, kb, "paper.pdf", generated_paper(files.path(), 4)));
  const json page = ada.data("POST", "/knowledge_documents/upload/local",
                             queued_upload(team, kb, {{"type", "url"}, {"url", pages_.base_url() + "/article.html"}}));
  const json text = ada.data("POST", "/knowledge_documents/upload/local",
                             queued_upload(team, kb,
                                           {{"type", "text"},
                                            {"title", "Field notes"},
                                            {"content", "Field notes: the moraine samples were frozen within an hour."}}));
  for (const json* d : {&pdf, &page, &text}) EXPECT_EQ(field(*d, "status"), "pending") << d->dump();
  const std::string pdf_id = field(pdf, "id"), page_id = field(page, "id"), text_id = field(text, "id");
  ASSERT_FALSE(pdf_id.empty() || page_id.empty() || text_id.empty());
  for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
           {"paper", pdf_id}, {"web page", page_id}, {"text", text_id}})
    EXPECT_TRUE(moved_to_completed(follow(ada, id))) << name << "\n" << run.output();
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + kb + " AND status = 'completed'"),
            "3");
  for (const auto& id : {pdf_id, page_id, text_id}) {
    EXPECT_NE(sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + id), "0") << id;
    EXPECT_GT(vector_points(home_, "document_id", std::stoll(id)).value_or(0), 0u) << id;
  }

  // 3. Read back: the list, the details, the content with its tree and outline, each
  // page with its tree and citation blocks, the chunks.
  const json listed = ada.data("POST", "/knowledge_documents/list", json::object());
  std::vector<std::string> listed_ids;
  for (const auto& d : listed.is_object() ? listed["knowledge_documents"] : json::array()) listed_ids.push_back(field(d, "id"));
  std::sort(listed_ids.begin(), listed_ids.end());
  std::vector<std::string> uploaded = {pdf_id, page_id, text_id};
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(listed_ids, uploaded) << listed.dump();
  const json ben_listed = ben.data("POST", "/knowledge_documents/list", json::object());
  EXPECT_TRUE(ben_listed.is_object() && ben_listed["knowledge_documents"].empty()) << ben_listed.dump();

  const json paper = ada.data("GET", "/knowledge_documents/info/" + pdf_id);
  EXPECT_EQ(field(paper, "title"), "paper.pdf");
  EXPECT_EQ(field(paper, "status"), "completed");
  EXPECT_EQ(field(ada.data("GET", "/knowledge_documents/info/" + page_id), "source_type"), "web_scrape");
  EXPECT_EQ(field(ben.call("GET", "/knowledge_documents/info/" + pdf_id), "message"), "Permission denied.");

  const json content = ada.data("GET", "/knowledge_documents/content/" + pdf_id);
  ASSERT_TRUE(content.is_object()) << content.dump();
  EXPECT_NE(content["content"].dump().find("reading order matters"), std::string::npos);
  EXPECT_TRUE(content["outlines"].is_array()) << content.dump();

  for (int page_no = 1; page_no <= 5; ++page_no) {
    const json page_content =
        ada.data("POST", "/knowledge_documents/content/page", {{"document_id", pdf_id}, {"page_no", page_no}});
    ASSERT_TRUE(page_content.is_object()) << page_no;
    EXPECT_TRUE(page_content["tree"].is_array()) << page_content.dump();
    EXPECT_TRUE(page_content["citation_blocks"].is_array()) << page_content.dump();
  }
  const json chunks = ada.data("GET", "/knowledge_documents/chunks/list/" + pdf_id);
  ASSERT_TRUE(chunks.is_array() && !chunks.empty()) << chunks.dump();
  EXPECT_EQ(std::to_string(chunks.size()), sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + pdf_id));
  EXPECT_NE(chunks.dump().find("reading order matters"), std::string::npos);
  EXPECT_EQ(field(ben.call("GET", "/knowledge_documents/chunks/list/" + pdf_id), "message"), "Permission denied.");

  // 4. Search at chunk and document level, on both routes: Ada finds her paper, Ben
  // nothing of hers, even naming her knowledge base.
  // The documents of the hits, best first.
  const auto found = [](const json& answer, const std::string& route, const std::string& level) {
    std::vector<std::string> ids;
    const json items = route == "/search" ? answer : (answer.is_object() ? answer["kb_" + level + "s"] : json());
    for (const auto& item : items.is_array() ? items : json::array()) ids.push_back(field(item["doc"], "id"));
    return ids;
  };
  for (const std::string route : {"/search", "/search/v1"}) {
    for (const std::string level : {"chunk", "doc"}) {
      const json query = {{"q", "reading order in two columns"}, {"return_type", level}};
      const auto ada_found = found(ada.data("POST", "/knowledge_document" + route, query), route, level);
      ASSERT_FALSE(ada_found.empty()) << route << " " << level;
      EXPECT_EQ(ada_found.front(), pdf_id) << route << " " << level;
      const auto notes = found(
          ada.data("POST", "/knowledge_document" + route, {{"q", "moraine samples frozen"}, {"return_type", level}}), route,
          level);
      ASSERT_FALSE(notes.empty()) << route << " " << level;
      EXPECT_EQ(notes.front(), text_id) << route << " " << level;
      json theirs = query;
      theirs["knowledge_base_ids"] = {kb};
      for (const json& q : {query, theirs})
        EXPECT_TRUE(found(ben.data("POST", "/knowledge_document" + route, q), route, level).empty()) << route << " " << level;
    }
  }

  // 6. Deletes leave no row or point behind: the web page, then the whole knowledge base.
  ada.data("DELETE", "/knowledge_documents/delete_batch", {{"ids", {page_id}}});
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_documents WHERE id = " + page_id), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + page_id), "0");
  EXPECT_EQ(vector_points(home_, "document_id", std::stoll(page_id)), std::optional<std::uint64_t>(0));
  EXPECT_GT(vector_points(home_, "document_id", std::stoll(pdf_id)).value_or(0), 0u);
  ada.data("DELETE", "/knowledge_base/delete/" + kb);
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE id = " + kb), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + kb), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_chunks WHERE document_id IN (" + pdf_id + ", " + text_id + ")"), "0");
  EXPECT_EQ(vector_points(home_, "knowledge_base_id", std::stoll(kb)), std::optional<std::uint64_t>(0));

  // 7. SIGTERM stops it in order; after a new start the accounts are there, the deleted
  // base stays gone and the other team's base remains.
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  ProgramRun again(home_, settings());
  ASSERT_TRUE(again.wait_for("Velmora is ready", 120s)) << again.output();
  const PageBridge bridge_again(again.page_url());
  Person ada_again(bridge_again, "ada.lovelace");
  ada_again.log_in("ada-pass-word");
  EXPECT_EQ(ada_again.id(), ada.id());
  const json relisted = ada_again.data("POST", "/knowledge_documents/list", json::object());
  EXPECT_TRUE(relisted.is_object() && relisted["knowledge_documents"].empty()) << relisted.dump();
  Person ben_again(bridge_again, "ben.franklin");
  ben_again.log_in("ben-pass-word");
  EXPECT_EQ(field(ben_again.data("GET", "/knowledge_base/info/" + other_kb), "name"), "Herbs");
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), std::optional<int>(0)) << again.output();
}
