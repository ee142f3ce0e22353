// The whole road in the real program, driven only as its page drives it: the headless
// program with its own database, vector server and workers in a throwaway home, every
// call through the page bridge with the printed token, the models at the loopback
// model fake and the web at a loopback page server. Two people sign up; the first adds
// a paper, a Word file, a web page and a text to a knowledge base, reads them back, searches them,
// asks about the paper in a chat streamed onto the page channel, notes on it and finds
// the note; the second finds none of it; deletes leave nothing behind; after a stop and
// a new start what should remain is there.
#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "road_world.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/wait.hpp"
#include "vector_db/qdrant.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    install_layout_model(home_);
    pages_.route("GET", "/article.html", [](const test_support::FakeRequest&) {
      return test_support::FakeResponse::text(
          "<html><head><title>Glacier survey</title></head><body><h1>Glacier survey</h1><p>The glacier survey measured "
          "meltwater channels along the northern ridge every spring.</p></body></html>",
          200, "text/html; charset=utf-8");
    });
    plan_search_and_quote(models_);
  }

  std::vector<std::pair<std::string, std::string>> settings() const {
    auto all = program_settings(models_);
    for (auto& setting : document_ai_settings(documents_)) all.push_back(std::move(setting));
    return all;
  }

  std::string sql(const std::string& query) { return sql_value(home_, "velmora", query).value_or("<failed>"); }

  Home home_;
  test_support::ModelFake models_;
  test_support::FakeHttpServer pages_;
  test_support::DocumentAiFake documents_;
};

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
  const std::string team =
      id_text(ada.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  const std::string other_team =
      id_text(ben.data("POST", "/team/new", {{"name", "botany"}, {"description", "leaves"}})["id"]);
  ASSERT_NE(team, "null");
  const std::string kb =
      id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
  const std::string other_kb =
      id_text(ben.data("POST", "/knowledge_base/new", {{"team_id", other_team}, {"name", "Herbs"}})["id"]);
  ASSERT_NE(kb, "null");
  ASSERT_NE(other_kb, "null");
  // Ben cannot add to Ada's knowledge base.
  const json refused = ben.call("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "x.txt", "x"));
  EXPECT_EQ(field(refused, "message"), "Permission denied.") << refused.dump();

  // 2. A paper, a word-processor file, a web page and a pasted text, each followed to completed.
  test_support::TempDir files{"road-files"};
  const json pdf = ada.data("POST", "/knowledge_documents/upload/local",
                            file_upload(team, kb, "paper.pdf", generated_paper(files.path(), 4)));
  const std::vector<std::string> lichen_paragraphs = {
      "Lichen survey", "The lichen survey dated boulders on the terminal moraine by thallus growth.",
      "Crustose lichens grew a few millimetres a decade on the granite boulders."};
  documents_.paragraphs_for("lichens.docx", lichen_paragraphs);
  const json word = ada.data("POST", "/knowledge_documents/upload/local",
                             file_upload(team, kb, "lichens.docx",
                                         word_file(files.path(), "lichens", lichen_paragraphs[0],
                                                   {lichen_paragraphs[1], lichen_paragraphs[2]})));
  const json page = ada.data("POST", "/knowledge_documents/upload/local",
                             queued_upload(team, kb, {{"type", "url"}, {"url", pages_.base_url() + "/article.html"}}));
  const json text =
      ada.data("POST", "/knowledge_documents/upload/local",
               queued_upload(team, kb,
                             {{"type", "text"},
                              {"title", "Field notes"},
                              {"content", "Field notes: the moraine samples were frozen within an hour."}}));
  // The answer is read back after the job is queued, so a worker may already hold it.
  for (const json* d : {&pdf, &word, &page, &text}) {
    const std::string status = field(*d, "status");
    EXPECT_TRUE(status == "pending" || status == "processing" || status == "completed") << d->dump();
  }
  const std::string pdf_id = field(pdf, "id"), word_id = field(word, "id"), page_id = field(page, "id"),
                    text_id = field(text, "id");
  ASSERT_FALSE(pdf_id.empty() || word_id.empty() || page_id.empty() || text_id.empty());
  for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
           {"paper", pdf_id}, {"word file", word_id}, {"web page", page_id}, {"text", text_id}})
    EXPECT_TRUE(moved_to_completed(follow(ada, id))) << name << "\n" << run.output();
  EXPECT_EQ(
      sql("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + kb + " AND status = 'completed'"),
      "4");
  // The Word file went to the document-AI service as LibreOffice wrote it.
  EXPECT_EQ(documents_.uploaded(), std::vector<std::string>{"lichens.docx"});
  const auto sent = documents_.server().requests_to("/api/v2/documents");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("PK\x03\x04"), std::string::npos);
  // BM42 is there: the collection's points are made with it, and nothing says otherwise.
  EXPECT_EQ(collection_sparse_model(home_), "bm42");
  EXPECT_EQ(run.output().find("sparse vectors are made with BM25 instead"), std::string::npos) << run.output();
  for (const auto& id : {pdf_id, word_id, page_id, text_id}) {
    EXPECT_NE(sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + id), "0") << id;
    EXPECT_GT(vector_points(home_, "document_id", std::stoll(id)).value_or(0), 0u) << id;
  }

  // 3. Read back: the list, the details, the content with its tree and outline, each
  // page with its tree and citation blocks, the chunks.
  const json listed = ada.data("POST", "/knowledge_documents/list", json::object());
  std::vector<std::string> listed_ids;
  for (const auto& d : listed.is_object() ? listed["knowledge_documents"] : json::array())
    listed_ids.push_back(field(d, "id"));
  std::sort(listed_ids.begin(), listed_ids.end());
  std::vector<std::string> uploaded = {pdf_id, word_id, page_id, text_id};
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

  std::size_t citation_blocks = 0;
  for (int page_no = 0; page_no < 5; ++page_no) {  // pages count from 0
    const json page_content =
        ada.data("POST", "/knowledge_documents/content/page", {{"document_id", pdf_id}, {"page_no", page_no}});
    ASSERT_TRUE(page_content.is_object()) << page_no;
    EXPECT_TRUE(page_content["tree"].is_array() && !page_content["tree"].empty()) << page_content.dump();
    EXPECT_TRUE(page_content["citation_blocks"].is_array()) << page_content.dump();
    for (const auto& block : page_content["citation_blocks"]) {
      EXPECT_EQ(field(block, "text"), "(Smith, 2020)") << block.dump();
      EXPECT_EQ(field(block, "reference_text"), "Smith, J. (2020). Title here.") << block.dump();
    }
    citation_blocks += page_content["citation_blocks"].size();
  }
  // Every paragraph of the body ends with a linked citation: seven rows in two columns
  // a page, one paragraph giving way to the figure on the third.
  EXPECT_EQ(citation_blocks, 4 * 14u - 1);
  const json chunks = ada.data("GET", "/knowledge_documents/chunks/list/" + pdf_id);
  ASSERT_TRUE(chunks.is_array() && !chunks.empty()) << chunks.dump();
  EXPECT_EQ(std::to_string(chunks.size()), sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + pdf_id));
  EXPECT_NE(chunks.dump().find("reading order matters"), std::string::npos);
  EXPECT_EQ(field(ben.call("GET", "/knowledge_documents/chunks/list/" + pdf_id), "message"), "Permission denied.");

  // 4. Search at chunk and document level, on both routes: Ada finds her paper, Ben
  // nothing of hers, even naming her knowledge base.
  for (const std::string route : {"/search", "/search/v1"}) {
    for (const std::string level : {"chunk", "doc"}) {
      const json query = {{"q", "reading order in two columns"}, {"return_type", level}};
      const auto ada_found = found(ada.data("POST", "/knowledge_document" + route, query), route, level);
      ASSERT_FALSE(ada_found.empty()) << route << " " << level;
      EXPECT_EQ(ada_found.front(), pdf_id) << route << " " << level;
      const auto notes = found(
          ada.data("POST", "/knowledge_document" + route, {{"q", "moraine samples frozen"}, {"return_type", level}}),
          route, level);
      ASSERT_FALSE(notes.empty()) << route << " " << level;
      EXPECT_EQ(notes.front(), text_id) << route << " " << level;
      const auto lichens = found(
          ada.data("POST", "/knowledge_document" + route, {{"q", "lichen thallus boulders"}, {"return_type", level}}),
          route, level);
      ASSERT_FALSE(lichens.empty()) << route << " " << level;
      EXPECT_EQ(lichens.front(), word_id) << route << " " << level;
      json theirs = query;
      theirs["knowledge_base_ids"] = {kb};
      for (const json& q : {query, theirs})
        EXPECT_TRUE(found(ben.data("POST", "/knowledge_document" + route, q), route, level).empty())
            << route << " " << level;
    }
  }

  // 5. A chat turn with knowledge-base search, streamed onto the page's channel: the
  // frames arrive whole and in order, the search step names the paper and the answer
  // quotes its passage by that passage's number.
  const ChannelListener channels(run.page_url());
  json turn = {{"team_id", team},   {"message", "Why does reading order matter in two columns?"},
               {"stream", true},    {"intention", "knowledge_qa"},
               {"search_kb", true}, {"knowledge_base_ids", {kb}}};
  const json streamed = ada.stream("/v1/chat/completions", turn, "turn");
  EXPECT_TRUE(streamed.value("ok", false)) << streamed.dump();
  test_support::wait_until([&] { return turn_ended(turn_events(channels, "turn")); }, std::chrono::seconds(60));
  const auto events = turn_events(channels, "turn");
  ASSERT_TRUE(turn_ended(events)) << json(events).dump();
  for (const auto& e : events) ASSERT_TRUE(e.is_object()) << e.dump();
  EXPECT_EQ(events.front()["event"], "onAgentStart");
  EXPECT_EQ(events.front()["name"], "arvelle");
  const std::string answer = answer_of(events);
  EXPECT_EQ(answer.rfind("[", 0), 0u) << answer;
  EXPECT_NE(answer.find("reading order matters"), std::string::npos) << answer;
  const json quoted = quoted_record(events);
  ASSERT_TRUE(quoted.is_object()) << json(events).dump();
  EXPECT_EQ(field(quoted, "title"), "paper.pdf");
  EXPECT_EQ(field(quoted, "id"), pdf_id);
  const std::string session = std::to_string(events.front()["session_id"].get<std::int64_t>());

  // A second question in the same session, stopped from the page while its answer streams.
  turn["message"] = "Tell me slowly what the two columns hold.";
  turn["session_id"] = session;
  auto second = std::async(std::launch::async, [&] { return ada.stream("/v1/chat/completions", turn, "second"); });
  const auto answering = [&] { return !answer_of(turn_events(channels, "second")).empty(); };
  ASSERT_TRUE(test_support::wait_until(answering, std::chrono::seconds(60)))
      << json(turn_events(channels, "second")).dump();
  const std::string chat_id = turn_events(channels, "second").front()["run_id"];
  EXPECT_EQ(ada.data("POST", "/chat/chat/completion/break", {{"chat_id", chat_id}}), "ok");
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(second.get().value("ok", false));
  test_support::wait_until([&] { return turn_ended(turn_events(channels, "second")); }, std::chrono::seconds(60));
  const auto stopped = turn_events(channels, "second");
  EXPECT_NE(json(stopped).dump().find("Agent Or Tool is Cancelled, run_id: "), std::string::npos)
      << json(stopped).dump();
  EXPECT_LT(answer_of(stopped).size(), 1200 * 5u);

  // The history replays both turns: the first's steps in the order the page saw them,
  // with the whole answer; the second stopped in its answering step.
  const json history = ada.data("POST", "/chat/history", {{"session_id", session}});
  ASSERT_TRUE(history.is_object() && history["messages"].size() == 2u) << history.dump();
  const auto steps = [](const std::vector<json>& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
      if (e["event"] != "onAgentStream") out.push_back(e.value("name", "") + " " + e.value("event", ""));
    return out;
  };
  std::vector<json> replayed, replayed_second;
  for (const auto& e : history["messages"][0]["events"]) replayed.push_back(e["metadata"]);
  for (const auto& e : history["messages"][1]["events"]) replayed_second.push_back(e["metadata"]);
  EXPECT_EQ(steps(replayed), steps(events));
  std::string replayed_answer, replayed_error;
  for (const auto& e : replayed)
    if (e["name"] == "llm_agent" && e["event"] == "onAgentEnd") replayed_answer = field(e["data"], "content");
  for (const auto& e : replayed_second)
    if (e["name"] == "llm_agent" && e["event"] == "onAgentError") replayed_error = field(e["data"], "error");
  EXPECT_EQ(replayed_answer, answer);
  EXPECT_EQ(replayed_error.rfind("Agent Or Tool is Cancelled, run_id: ", 0), 0u) << history.dump();

  // 6. A note on the paper, found by searching the notes.
  const json notes = ada.data(
      "GET", "/note/collection/info?source_id=" + pdf_id + "&note_type=document&ensure_exits=true&team_id=" + team);
  const json note = ada.data("POST", "/note/new",
                             {{"team_id", team},
                              {"content", "Check the lichen dating against the second figure."},
                              {"tags", json::array()},
                              {"parent_id", field(notes, "id")},
                              {"color", "red"}});
  const std::string note_id = field(note, "id");
  ASSERT_FALSE(note_id.empty()) << note.dump();
  const std::string note_kb = field(notes, "knowledge_id");
  // The search endpoints join hits with document rows, which a note is not.
  const json in_notes = {{"q", "lichen dating"}, {"return_type", "chunk"}, {"knowledge_base_ids", {note_kb}}};
  EXPECT_TRUE(found(ada.data("POST", "/knowledge_document/search", in_notes), "/search", "chunk").empty());
  // Asked about, the knowledge-base search of a chat finds the note on the paper.
  const json note_turn = {{"team_id", team},   {"message", "What did I note about lichen dating?"},
                          {"stream", true},    {"intention", "knowledge_qa"},
                          {"search_kb", true}, {"knowledge_base_ids", {note_kb}}};
  EXPECT_TRUE(ada.stream("/v1/chat/completions", note_turn, "note").value("ok", false));
  test_support::wait_until([&] { return turn_ended(turn_events(channels, "note")); }, std::chrono::seconds(60));
  const auto note_events = turn_events(channels, "note");
  EXPECT_NE(answer_of(note_events).find("] \"Check the lichen dating against the second figure.\""), std::string::npos)
      << answer_of(note_events);
  const json noted = quoted_record(note_events);
  EXPECT_EQ(field(noted, "note_id"), note_id) << noted.dump();
  EXPECT_EQ(field(noted, "mapping_source_id"), pdf_id) << noted.dump();

  // Deletes leave no row, point or waiting job behind: the Word file, then the whole
  // knowledge base.
  ada.data("DELETE", "/knowledge_documents/delete_batch", {{"ids", {word_id}}});
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_documents WHERE id = " + word_id), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + word_id), "0");
  EXPECT_EQ(sql_value(home_, "apalis",
                      "SELECT count(*) FROM apalis_jobs WHERE status IN ('Pending', 'Running') AND "
                      "payload->'identity'->>'knowledge_document_id' = '" +
                          word_id + "'"),
            std::optional<std::string>("0"));
  EXPECT_EQ(vector_points(home_, "document_id", std::stoll(word_id)), std::optional<std::uint64_t>(0));
  EXPECT_GT(vector_points(home_, "document_id", std::stoll(pdf_id)).value_or(0), 0u);
  ada.data("DELETE", "/knowledge_base/delete/" + kb);
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE id = " + kb), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + kb), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_chunks WHERE document_id IN (" + pdf_id + ", " + page_id + ", " +
                text_id + ")"),
            "0");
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
  EXPECT_EQ(field(ada_again.data("GET", "/note/info/" + note_id), "content"),
            "Check the lichen dating against the second figure.");
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), std::optional<int>(0)) << again.output();
}
