/*
 * Turns a user's question into search queries, keywords and core words with the help of a language
 * model and a synonym dictionary. process_query_understanding_with_synonyms annotates the
 * question, asks the model for a plan of tasks and folds each task into the Search it was given.
 * The model's answer is read as a Dag; an answer that cannot be read becomes a one-task plan that
 * searches for its text, so only a failed model call ends in an error. The synonym matcher is
 * shared by the whole process.
 */
#include "search/query_understanding.hpp"

#include <algorithm>
#include <mutex>
#include <variant>

#include "conf/config.hpp"
#include "model_hub/llm.hpp"
#include "search/search.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search {

namespace {

using protocol::agent::dag::Dag;
using protocol::agent::task::Task;
using protocol::agent::task::TaskFunction;

constexpr const char* kTarget = "search";
constexpr const char* kQuTarget = "search::query_understanding";
constexpr std::string_view kFence = "```";

std::string synonym_matches_debug(const std::vector<::utils::synonym::SynonymResult>& matches) {
  std::string out = "[";
  for (std::size_t i = 0; i < matches.size(); ++i) out += (i ? ", " : "") + ::utils::synonym::debug_string(matches[i]);
  return out + "]";
}

// Words split at Unicode white space, empty pieces dropped.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::u32string word;
  for (char32_t c : ::utils::utf8::to_u32(text)) {
    const bool space = c == U' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
                       c == 0x3000;
    if (space) {
      // An empty word means a run of spaces or leading space, and adds nothing.
      if (!word.empty()) out.push_back(::utils::utf8::from_u32(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no space after it to close it, so it is added here.
  if (!word.empty()) out.push_back(::utils::utf8::from_u32(word));
  return out;
}

// Appends the strings listed under `key`, each annotated with its synonyms. The model may leave
// the key out or give it another type: a missing or non-array value adds nothing, and items that
// are not strings are skipped.
void append_annotated(std::vector<std::string>& out, const nlohmann::json& paras, const char* key,
                      const ::utils::synonym::SynonymMatcher& m) {
  auto it = paras.find(key);
  if (it == paras.end() || !it->is_array()) return;
  for (const auto& s : *it)
    if (s.is_string()) out.push_back(m.add_synonyms_annotation(s.get<std::string>()));
}

// Adds one task's share to the search. Everything is appended, so several tasks build up the same
// lists; repeated queries are removed later by the caller, while repeated keywords and core words
// stay.
void fold_task(Search& search, const Task& task, const ::utils::synonym::SynonymMatcher& m) {
  if (!task.function_paras || !task.function_paras->is_object()) return;
  const auto& paras = *task.function_paras;
  auto q_it = paras.find("query");
  // A query of the wrong type is treated like a missing one, since get<std::string>() would throw
  // on it.
  const std::string q = q_it != paras.end() && q_it->is_string() ? q_it->get<std::string>() : std::string();
  for (auto& w : split_words(q)) search.keywords.push_back(std::move(w));
  for (auto& match : m.find_synonyms(q))
    for (auto& s : match.synonyms) search.keywords.push_back(std::move(s));
  // The task's own query goes in as the model wrote it; only the rewrites get synonym annotations.
  std::vector<std::string> list{q};
  append_annotated(list, paras, "rewrite_zh", m);
  append_annotated(list, paras, "rewrite_en", m);
  for (auto& s : list) search.queries.push_back(std::move(s));
  if (auto cw = paras.find("core_words"); cw != paras.end() && cw->is_array())
    for (const auto& s : *cw)
      if (s.is_string()) search.core_words.push_back(s.get<std::string>());
}

// Trims Unicode white space and returns a view into the caller's text, which must outlive it.
// Spaces are counted in code points and then measured in bytes: one leading U+3000 gives lead 1
// but lead_bytes 3.
std::string_view trim_unicode(std::string_view text) {
  auto u = ::utils::utf8::to_u32(text);
  auto is_space = [](char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
  };
  // trail may only reach back to where lead stopped, so a text of spaces alone is not counted
  // twice: for two spaces lead is 2, trail is 0 and the result is empty.
  std::size_t lead = 0, trail = 0;
  while (lead < u.size() && is_space(u[lead])) ++lead;
  while (trail < u.size() - lead && is_space(u[u.size() - 1 - trail])) ++trail;
  const std::size_t lead_bytes = ::utils::utf8::from_u32(u.substr(0, lead)).size();
  const std::size_t trail_bytes = ::utils::utf8::from_u32(u.substr(u.size() - trail)).size();
  return text.substr(lead_bytes, text.size() - lead_bytes - trail_bytes);
}

}  // namespace

const ::utils::synonym::SynonymMatcher& get_synonym_matcher() {
  // The dictionary is loaded on first use, once even when threads race for it, so a later change
  // of the configured path has no effect. The matcher is never deleted, which keeps the returned
  // reference valid until the process ends.
  static std::once_flag once;
  static ::utils::synonym::SynonymMatcher* matcher = nullptr;
  std::call_once(once, [] {
    matcher = new ::utils::synonym::SynonymMatcher(
        ::utils::synonym::SynonymMatcher::from_optional_csv(conf::config()->synonyms_dict));
  });
  return *matcher;
}

boost::asio::awaitable<Result<Search>> process_query_understanding_with_synonyms(Search search) {
  const auto& m = get_synonym_matcher();
  TRACE_INFO(kTarget, "Synonyms: {}", synonym_matches_debug(m.find_synonyms(search.original_query)));
  // The annotated text replaces the question for good: the model, the final query list and later
  // readers of the Search all get it. The log line above needs the question as it was typed.
  search.original_query = m.add_synonyms_annotation(search.original_query);
  std::string annotated = search.original_query;
  auto plan = co_await query_understanding::understand_query_with_model(std::move(annotated));
  if (!plan) co_return tl::unexpected(std::move(plan.error()));
  TRACE_INFO(kTarget, "Query understanding result: {}", protocol::agent::dag::debug_string(*plan));
  // The plan is shared as const: the Search keeps it while the loop below reads its tasks.
  auto shared = std::make_shared<const Dag>(std::move(*plan));
  search.dag = shared;
  for (const auto& task : shared->tasks) fold_task(search, task, m);
  // unique() removes only neighbouring duplicates, hence the sort.
  if (search.queries.size() >= 2) {
    std::stable_sort(search.queries.begin(), search.queries.end());
    search.queries.erase(std::unique(search.queries.begin(), search.queries.end()), search.queries.end());
  }
  // Inserted after sorting so that the question stays first: task queries b, a, b become a, b and
  // then question, a, b. It is not compared with the others, so a task query with the same text
  // remains as well.
  search.queries.insert(search.queries.begin(), search.original_query);
  TRACE_DEBUG(kTarget, "Search params after query understanding: {}", search.debug());
  co_return search;
}

namespace query_understanding {

boost::asio::awaitable<Result<Dag>> understand_query_with_model(std::string query) {
  TRACE_INFO(kQuTarget, "Starting query understanding for: {}", query);
  // A blank question is answered without calling the model, by a plan whose single task is a
  // termination.
  if (::utils::utf8::is_blank(query)) {
    TRACE_WARN(kQuTarget, "Empty query received");
    Task t;
    t.id = -1;
    t.task = "Empty query";
    t.function = TaskFunction::termination();
    co_return Dag{"Empty query", {t}};
  }
  auto model = model_hub::LLMModel::from_config();
  nlohmann::json messages = nlohmann::json::array(
      {{{"role", "system"}, {"content", kSystemPrompt}}, {{"role", "user"}, {"content", query + "<|search|>"}}});
  TRACE_DEBUG(kQuTarget, "Generated messages for model: {}", messages.dump());
  auto output = co_await model.generate(std::move(messages), 0.0f, 1024, 0.0f);
  if (!output) co_return tl::unexpected(general_error(output.error()));
  std::string answer;
  // The model may answer whole or as a stream. Both shapes are checked step by step, because the
  // JSON comes from outside; a whole answer without usable content leaves `answer` empty and goes
  // on to the parser.
  if (auto* whole = std::get_if<protocol::model::result::Response>(&*output)) {
    const auto& body = whole->body;
    if (body.contains("choices") && body["choices"].is_array() && !body["choices"].empty()) {
      const auto& msg = body["choices"][0].value("message", nlohmann::json::object());
      if (msg.is_object() && msg.contains("content") && msg["content"].is_string())
        answer = msg["content"].get<std::string>();
    }
  } else if (auto* stream = std::get_if<protocol::model::result::SyncStreamWrapper>(&*output)) {
    // Pieces are joined in order of arrival. Chunks without choices are skipped, while an error in
    // the middle fails the call and discards the text gathered so far.
    while (auto item = co_await stream->next()) {
      if (!*item) co_return tl::unexpected(general_error(item->error().message));
      const auto& chunk = **item;
      if (!chunk.contains("choices") || !chunk["choices"].is_array() || chunk["choices"].empty()) continue;
      const auto& delta = chunk["choices"][0].value("delta", nlohmann::json::object());
      if (delta.is_object() && delta.contains("content") && delta["content"].is_string())
        answer += delta["content"].get<std::string>();
    }
  } else {
    co_return tl::unexpected(general_error("Model returned no response"));
  }
  TRACE_INFO(kQuTarget, "Model response: {}", answer);
  auto plan = parse_query_understanding_response(answer);
  TRACE_INFO(kQuTarget, "Successfully parsed query understanding result");
  co_return plan;
}

// Reads the model's answer as a plan and never fails: what read_dag refuses is searched for as
// text.
Dag parse_query_understanding_response(std::string_view answer) {
  TRACE_DEBUG(kQuTarget, "Parsing query understanding response");
  const std::string_view t = trim_unicode(answer);
  std::string_view s = t;
  // The longer marker is tested first, since "```json" also starts with the bare fence; 7 is the 3
  // of the fence plus the 4 of "json".
  if (t.starts_with(std::string(kFence) + "json")) s = t.substr(7);
  else if (t.starts_with(kFence)) s = t.substr(3);
  // The opening marker is dropped only together with a closing one: "```json{}```" becomes "{}",
  // but without the closing fence the whole trimmed text is kept.
  const std::string cleaned(s.ends_with(kFence) ? s.substr(0, s.size() - 3) : t);
  TRACE_EVENT(spdlog::level::trace, kQuTarget, "Cleaned response: {}", cleaned);
  auto plan = protocol::agent::dag::read_dag(cleaned);
  if (plan) {
    TRACE_INFO(kQuTarget, "Successfully parsed query understanding response");
    return std::move(*plan);
  }
  TRACE_ERROR(kQuTarget, "Failed to parse query understanding response: {}", plan.error());
  TRACE_ERROR(kQuTarget, "Response content: {}", cleaned);
  // The fallback plan puts the cleaned answer in "query", the parameter fold_task reads, so its
  // words still become keywords and a query.
  Task t2;
  t2.id = -1;
  t2.task = "Search for information about '" + cleaned + "'";
  t2.function = TaskFunction::make_agent("search");
  t2.function_paras = nlohmann::json{{"query", cleaned}};
  return Dag{"User asks about '" + cleaned + "', need to search for accurate answers.", {t2}};
}

}  // namespace query_understanding

}  // namespace search
