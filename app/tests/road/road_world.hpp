#pragma once
// The real program driven as its page drives it: a person signed in through the page
// bridge, the upload records the page sends, a generated paper, the model fake's part in
// a chat turn, and the reading of a turn's frames off the page channel.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "arvelle/core/agents/planner_agent.hpp"
#include "channel_listener.hpp"
#include "program_runner.hpp"
#include "test_support/document_ai_fake.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/wait.hpp"

namespace road {

using namespace program_test;
using nlohmann::json;

inline const std::string kSource = std::getenv("VELMORA_SOURCE_DIR") ? std::getenv("VELMORA_SOURCE_DIR") : ".";

inline std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }
// A member of a record as text ("" when the record or the member is missing).
inline std::string field(const json& record, const std::string& key) {
  return record.is_object() && record.contains(key) ? id_text(record[key]) : "";
}

// One signed-in person talking to the program through its page bridge.
class Person {
 public:
  Person(const PageBridge& bridge, std::string name) : bridge_(bridge), name_(std::move(name)) {}

  // The API's answer record of one call; a bridge failure fails the test.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) const {
    const json answer = bridge_.invoke("velmora", {{"request", request(method, "/v1/api" + path, body)}});
    const bool ok = answer.is_object() && answer.value("ok", false) && answer["value"].is_string();
    EXPECT_TRUE(ok) << method << " " << path << ": " << answer.dump();
    if (!ok) return json();
    const json record = json::parse(answer["value"].get<std::string>(), nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << method << " " << path << ": " << answer["value"];
    return record;
  }
  // A streamed POST whose frames the program relays onto the page's `channel`; the
  // bridge's own answer, given once the stream has ended.
  json stream(const std::string& path, const json& body, const std::string& channel) const {
    return bridge_.invoke("velmora_stream", {{"request", request("POST", path, body)}, {"onEvent", channel}});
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
  const std::string& key() const { return key_; }

 private:
  // The request record the page hands the bridge.
  json request(const std::string& method, const std::string& path, const json& body) const {
    json headers = json::object();
    if (!key_.empty()) headers["Authorization"] = "Bearer " + key_;
    if (!body.is_null()) headers["Content-Type"] = "application/json";
    return {{"path", path},
            {"method", method},
            {"body", body.is_null() ? json(nullptr) : json(body.dump())},
            {"headers", headers}};
  }

  const PageBridge& bridge_;
  std::string name_;
  std::string id_;
  std::string key_;
};

// A team made by `who` and a knowledge base in it: their ids.
inline std::pair<std::string, std::string> team_and_base(const Person& who, const std::string& team_name,
                                                         const std::string& base_name) {
  const std::string team = id_text(who.data("POST", "/team/new", {{"name", team_name}, {"description", team_name}})["id"]);
  const std::string kb = id_text(who.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", base_name}})["id"]);
  return {team, kb};
}

// A file as the page sends it: the upload settings as text, the bytes as numbers.
inline json file_upload(const std::string& team, const std::string& kb, const std::string& name,
                        const std::string& bytes) {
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
inline json queued_upload(const std::string& team, const std::string& kb, const json& upload_type) {
  json params = {{"team_id", team},       {"knowledge_base_id", kb},    {"document_purpose", {"knowledge_qa"}},
                 {"tags", json::array()}, {"upload_type", upload_type}, {"is_async", true}};
  return {{"params", params.dump()}, {"name", ""}, {"data", json::array()}};
}

// A generated paper: two columns, running header, a figure every third page, linked
// author-year citations and a reference list.
inline std::string generated_paper(const fs::path& folder, int pages) {
  const fs::path out = folder / "paper.pdf";
  const std::string command = "python3 " + kSource + "/libs/lexavo/tests/data/generate_pdf_fixtures.py --bench-paper " +
                              std::to_string(pages) + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

// A Word file written by LibreOffice from a small page: a heading, then one paragraph per
// entry of `paragraphs`.
inline std::string word_file(const fs::path& folder, const std::string& name, const std::string& heading,
                             const std::vector<std::string>& paragraphs) {
  const fs::path page = folder / (name + ".html");
  std::string html = "<html><body><h1>" + heading + "</h1>";
  for (const auto& p : paragraphs) html += "<p>" + p + "</p>";
  test_support::write_file(page, html + "</body></html>");
  // A profile of its own: a LibreOffice run elsewhere on the machine holds the default one.
  const std::string command = "soffice -env:UserInstallation=file://" + (folder / "office-profile").string() +
                              " --headless --convert-to 'docx:MS Word 2007 XML' --outdir " + folder.string() + " " +
                              page.string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(folder / (name + ".docx"));
}

// The events of a chat turn relayed onto a page channel, in arrival order; a frame that
// is not one whole event-stream record is kept as a string, so that it shows.
inline std::vector<json> turn_events(const ChannelListener& channels, const std::string& channel) {
  std::vector<json> events;
  for (const auto& frame : channels.texts(channel)) {
    const bool whole = frame.rfind("data: ", 0) == 0 && frame.ends_with("\n\n");
    const json event = whole ? json::parse(frame.substr(6), nullptr, false) : json();
    events.push_back(event.is_object() ? event : json(frame));
  }
  return events;
}

inline bool turn_ended(const std::vector<json>& events) {
  return !events.empty() && events.back().is_object() && events.back().value("event", "") == "onAgentEnd" &&
         events.back().value("name", "") == "arvelle";
}

// The answering step's streamed text.
inline std::string answer_of(const std::vector<json>& events) {
  std::string answer;
  for (const auto& e : events)
    if (e.is_object() && e.value("name", "") == "llm_agent" && e.value("event", "") == "onAgentStream")
      answer += e["data"].value("content", "");
  return answer;
}

// The search step's record of the passage an answer `[N] "..."` quotes (numbered from 0
// there); null when there is none.
inline json quoted_record(const std::vector<json>& events) {
  const std::string answer = answer_of(events);
  const auto number_end = answer.find("] \"");
  if (answer.rfind("[", 0) != 0 || number_end == std::string::npos) return json();
  const int passage = std::atoi(answer.substr(1, number_end - 1).c_str()) - 1;
  for (const auto& e : events)
    if (e.is_object() && e["name"] == "search" && e["event"] == "onToolEnd")
      for (const auto& record : e["data"]["content"].value("search_kb", json::array()))
        if (record.value("passage_id", -1) == passage) return record["document_detail"];
  return json();
}

// The planner searches the knowledge bases for `query` (its words as the core words) and
// then answers the question with what it found.
inline std::string search_then_answer(const std::string& query) {
  std::string core_words;
  for (std::size_t at = 0; at < query.size();) {
    const std::size_t end = std::min(query.find(' ', at), query.size());
    core_words += (core_words.empty() ? "'" : ", '") + query.substr(at, end - at) + "'";
    at = end + 1;
  }
  return "{thought: 'find the passage, then answer', tasks: [\n"
         "    {id: 1, task: 'search the papers', dep: [], function: 'search', function_paras:\n"
         "      {core_words: [" +
         core_words + "], query: '" + query +
         "', rewrite_zh: [], rewrite_en: [], chunk_offset: 0, chunk_num: 5}},\n"
         "    {id: 2, task: 'answer from the passages', dep: [1], function: 'llm', function_paras: {llm_query: "
         "'<|original|>'}}]}";
}

// The model fake as the road needs it: the planner searches for `query`, the answer
// quotes what the search found; a question asked "slowly" keeps streaming long after its
// quote, so that it can be stopped.
inline void plan_search_and_quote(test_support::ModelFake& models, const std::string& query = "reading order") {
  models.on_chat([plan = search_then_answer(query)](const test_support::ChatCall& call) {
    const auto& messages = call.body["messages"];
    if (!messages.empty() && messages[0].value("content", "") == arvelle::agents::kPlannerPrompt)
      return test_support::ChatReply::text(plan);
    auto reply = test_support::ChatReply::quoting(call);
    if (call.question().find("slowly") != std::string::npos) {
      for (int i = 0; i < 1200; ++i) reply.deltas.push_back(" more");
      reply.delta_delay = std::chrono::milliseconds(25);
    }
    return reply;
  });
}

// The reranker reads its prompt as a reranking model does: the share of the words of the
// query it carries ("<Query>: ...") that the document ("<Document>: ...") holds, so that
// the prompt's own words do not count.
inline void rerank_by_query_words(test_support::ModelFake& models) {
  const auto part = [](std::string_view text, std::string_view start, std::string_view end) {
    const auto from = text.find(start);
    if (from == std::string_view::npos) return text;
    text.remove_prefix(from + start.size());
    return text.substr(0, text.find(end));
  };
  models.on_rerank([part](std::string_view query, std::string_view document) {
    return test_support::ModelFake::word_overlap(part(query, "<Query>: ", "\n"),
                                                 part(document, "<Document>: ", "<|im_end|>"));
  });
}

// What the README's first run has a user set for their own OpenAI-compatible server,
// here the model fake: its three endpoints, their models and keys, its vector size.
inline std::vector<std::pair<std::string, std::string>> model_server_settings(const test_support::ModelFake& models) {
  const std::string url = models.base_url();
  return {{"EMBEDDING_ENDPOINT", url},
          {"EMBEDDING_MODEL", "embedder"},
          {"RERANKER_ENDPOINT", url},
          {"RERANKER_MODEL", "ranker"},
          {"INFINITY_API_KEY", "sk-road"},
          {"LLM_ENDPOINT", url},
          {"LLM_MODEL_NAME", "chat-model"},
          {"LLM_API_KEY", "sk-road"},
          {"VECTOR_SIZE", std::to_string(models.embedding_dim())}};
}

// The BM42 stand-in where the program reads the BM42 model from.
inline std::pair<std::string, std::string> bm42_standin() {
  return {"BM42_MODEL_DIR", kSource + "/libs/sparse-emb/tests/data/bm42-standin"};
}

// The environment of a program whose models are all the fake and whose web fetches may
// reach loopback servers; keys and teams are checked (outside the one-person desktop mode).
inline std::vector<std::pair<std::string, std::string>> program_settings(const test_support::ModelFake& models) {
  auto settings = model_server_settings(models);
  settings.insert(settings.end(),
                  {{"DISABLE_KEY", "false"}, {"MODE", "server"}, bm42_standin(), {"URL_FETCH_ALLOW_PRIVATE", "true"}});
  return settings;
}

// Follows a document until it is completed (or failed): the statuses seen, in order.
inline std::vector<std::string> follow(const Person& who, const std::string& document) {
  std::vector<std::string> seen;
  test_support::wait_until(
      [&] {
        const std::string status = field(who.data("GET", "/knowledge_documents/info/" + document), "status");
        if (seen.empty() || seen.back() != status) seen.push_back(status);
        return status == "completed" || status == "failed" || status.empty();
      },
      std::chrono::minutes(3), std::chrono::milliseconds(50));
  return seen;
}

// Statuses only move forward: pending, processing, completed.
inline ::testing::AssertionResult moved_to_completed(const std::vector<std::string>& seen) {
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

// The documents of the hits of a knowledge-base search answer, best first, for both
// routes ("/search" and "/search/v1") and levels ("chunk" and "doc").
inline std::vector<std::string> found(const json& answer, const std::string& route, const std::string& level) {
  std::vector<std::string> ids;
  const json items = route == "/search" ? answer : (answer.is_object() ? answer["kb_" + level + "s"] : json());
  for (const auto& item : items.is_array() ? items : json::array()) ids.push_back(field(item["doc"], "id"));
  return ids;
}

// A chunk-level search for `query` finds `document` first, and `sentence` in its hits.
inline void expect_found_first(const Person& me, const std::string& query, const std::string& document,
                               const std::string& sentence) {
  const json answer = me.data("POST", "/knowledge_document/search", {{"q", query}, {"return_type", "chunk"}});
  const auto documents = found(answer, "/search", "chunk");
  ASSERT_FALSE(documents.empty()) << query << "\n" << answer.dump();
  EXPECT_EQ(documents.front(), document) << query << "\n" << answer.dump();
  EXPECT_NE(answer.dump().find(sentence), std::string::npos) << answer.dump();
}

// A pasted text, followed until it is completed; its id.
inline std::string paste(const Person& me, const std::string& team, const std::string& kb, const std::string& title,
                         const std::string& content) {
  const json text = me.data("POST", "/knowledge_documents/upload/local",
                            queued_upload(team, kb, {{"type", "text"}, {"title", title}, {"content", content}}));
  const std::string id = field(text, "id");
  EXPECT_TRUE(moved_to_completed(follow(me, id))) << title;
  return id;
}

// Word files go to the document-AI fake, asked about a job's status every tenth of a second.
inline std::vector<std::pair<std::string, std::string>> document_ai_settings(
    const test_support::DocumentAiFake& documents) {
  return {{"LEXAVO_URL", documents.base_url()}, {"LEXAVO_POLL_INTERVAL", "100"}, {"LEXAVO_MAX_RETRIES", "600"}};
}

// The layout model the program carries is not in a build from source: its stand-in goes
// where the program installs it.
inline void install_layout_model(const Home& home) {
  fs::create_directories(home.data() / "models");
  fs::copy_file(kSource + "/libs/lexavo/tests/data/columns-fixture.onnx", home.data() / "models" / "layout.onnx");
}

}  // namespace road
