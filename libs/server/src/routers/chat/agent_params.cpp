/*
 * Turns the JSON body of a chat turn into arvelle::AgentCtxParams in two stages. read_agent_params
 * checks the shape of the body and keeps ids as text; to_ctx_params later parses those texts into
 * numbers, where a bad team or session id fails the turn while a bad list entry is merely skipped.
 * request_line renders the first stage's result for the log, and agent_params_schema describes the
 * same fields for the API document, so a new field has to be added to these places by hand.
 */
#include "agent_params.hpp"

#include <fmt/format.h>

#include "conf/value_parsers.hpp"

namespace server::routers::chat::completions {
namespace {

namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;
using seaorm_db::entities::DocumentPurpose;

// Null counts as absent and gives nullopt, while an empty array gives an empty list. The key goes
// to the list reader, whose error is passed on without a further prefix.
sj::Result<IdTexts> read_id_texts(const sj::Value& v, std::string_view key) {
  if (v.is_null()) return IdTexts{};
  auto list = sj::read_string_list(v, key);
  if (!list) return tl::unexpected(list.error());
  return IdTexts{std::move(*list)};
}

sj::Result<bool> read_flag(const sj::Value& v) {
  if (const auto* b = std::get_if<bool>(&v.data)) return *b;
  return tl::unexpected(sj::invalid_type(v, "a boolean"));
}

// Ids 1 and 2 held as strings come out as Some(["1", "2"]), an empty list as Some([]), and an
// absent one as None.
std::string debug_texts(const IdTexts& ids) {
  if (!ids) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < ids->size(); ++i) out += (i ? ", " : "") + nlohmann::json((*ids)[i]).dump();
  return out + "])";
}

const char* variant_name(DocumentPurpose p) {
  switch (p) {
    case DocumentPurpose::KnowledgeQa: return "KnowledgeQa";
    case DocumentPurpose::LongDocQa: return "LongDocQa";
    case DocumentPurpose::Summarization: return "Summarization";
    case DocumentPurpose::Analysis: return "Analysis";
    case DocumentPurpose::GeneralQa: return "GeneralQa";
    case DocumentPurpose::Note: return "Note";
  }
  return "";
}

}  // namespace

sj::Result<AgentParams> read_agent_params(const sj::Value& value) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "struct AgentParams"));
  // The order matters: positions index `seen`, and the check for missing fields relies on team_id,
  // message and stream being at 1, 2 and 3.
  static const std::vector<std::string> kFields = {"session_id",         "team_id",    "message",       "stream",
                                                   "intention",          "doc_ids",    "user_ids",      "team_ids",
                                                   "knowledge_base_ids", "history",    "deep_search",   "slow_search",
                                                   "search_kb",          "search_web", "search_scholar"};
  AgentParams p;
  std::vector<bool> seen(kFields.size(), false);
  for (const auto& [key, v] : *object) {
    const auto found = std::find(kFields.begin(), kFields.end(), key);
    // Unknown keys include the paging ones, which are read from the whole object at the end.
    if (found == kFields.end()) continue;
    const auto index = static_cast<std::size_t>(found - kFields.begin());
    if (seen[index]) return tl::unexpected("duplicate field `" + key + "`");
    seen[index] = true;
    auto at = [&key](const std::string& e) { return tl::unexpected(key + ": " + e); };
    if (key == "session_id") {
      auto s = sj::read_optional_string(v);
      if (!s) return at(s.error());
      p.session_id = std::move(*s);
    } else if (key == "team_id" || key == "message") {
      auto s = sj::read_string(v);
      if (!s) return at(s.error());
      (key == "team_id" ? p.team_id : p.message) = std::move(*s);
    } else if (key == "intention") {
      auto s = sj::read_string(v);
      if (!s) return at(sj::invalid_type(v, "variant identifier"));
      auto purpose = seaorm_db::entities::from_json_value<DocumentPurpose>(nlohmann::json(*s));
      if (!purpose) return at(purpose.error());
      p.intention = *purpose;
    } else if (key == "doc_ids" || key == "user_ids" || key == "team_ids" || key == "knowledge_base_ids") {
      auto ids = read_id_texts(v, key);
      if (!ids) return tl::unexpected(ids.error());
      (key == "doc_ids"    ? p.doc_ids
       : key == "user_ids" ? p.user_ids
       : key == "team_ids" ? p.team_ids
                           : p.knowledge_base_ids) = std::move(*ids);
    } else if (key == "history") {
      // Kept as raw JSON without a check of its shape; null leaves history unset.
      if (!v.is_null()) p.history = v.to_json();
    } else {
      // The keys left over are the six booleans. A name added to kFields without a branch of its
      // own would land here and be stored as search_scholar.
      auto flag = read_flag(v);
      if (!flag) return at(flag.error());
      if (key == "stream") p.stream = *flag;
      else if (key == "deep_search") p.deep_search = *flag;
      else if (key == "slow_search") p.slow_search = *flag;
      else if (key == "search_kb") p.search_kb = *flag;
      else if (key == "search_web") p.search_web = *flag;
      else p.search_scholar = *flag;
    }
  }
  // Fields are reported in this order, so a body lacking both team_id and stream names team_id.
  for (std::size_t i : {1u, 2u, 3u}) {
    if (!seen[i]) return tl::unexpected("missing field `" + kFields[i] + "`");
  }
  p.pagination = request::page::flattened_pagination(*object);
  return p;
}

// An absent list, an empty one and one where nothing parses give the same empty result, so callers
// cannot tell them apart. The texts "7", "x", "9" become 7 and 9.
std::vector<std::int64_t> parsed_ids(const IdTexts& texts) {
  std::vector<std::int64_t> out;
  if (!texts) return out;
  for (const auto& t : *texts) {
    if (auto id = conf::parse::signed_number(t)) out.push_back(*id);
  }
  return out;
}

// The team id is checked first, so a request with both ids bad hears about the team.
tl::expected<arvelle::AgentCtxParams, std::string> to_ctx_params(const AgentParams& params) {
  auto team = conf::parse::signed_number(params.team_id);
  if (!team) return tl::unexpected(std::string("team id is not a i64"));
  arvelle::AgentCtxParams out;
  out.team_id = *team;
  out.doc_ids = parsed_ids(params.doc_ids);
  out.user_ids = parsed_ids(params.user_ids);
  out.team_ids = parsed_ids(params.team_ids);
  out.kb_ids = parsed_ids(params.knowledge_base_ids);
  // An absent session id becomes an empty error here, so that absent and unparsable share the
  // answer below.
  auto session = params.session_id ? conf::parse::signed_number(*params.session_id)
                                   : tl::expected<std::int64_t, std::string>(tl::unexpected(std::string()));
  if (!session) return tl::unexpected(std::string("session id is not set"));
  out.session_id = *session;
  out.history = params.history;
  out.stream = params.stream;
  out.agent.original_message = arvelle::ArvelleMsg{params.message};
  out.agent.intention = params.intention;
  out.agent.deep_search = params.deep_search;
  out.agent.slow_search = params.slow_search;
  out.agent.search_kb = params.search_kb;
  out.agent.search_web = params.search_web;
  out.agent.search_scholar = params.search_scholar;
  // Page 3 with page_size 50 gives limit 50 and offset 100; without readable paging the result is
  // limit 20 and offset 0.
  const auto page = params.pagination.value_or(request::page::Pagination{}).clamp(1, 20, kMaxPageSize);
  out.limit = page.page_size;
  out.offset = page.offset;
  return out;
}

// History is left out of the line. session_id and the id lists appear as quoted JSON strings,
// team_id and message as plain text.
std::string request_line(const AgentParams& p) {
  auto opt = [](const std::optional<std::string>& s) {
    return s ? "Some(" + nlohmann::json(*s).dump() + ")" : std::string("None");
  };
  return fmt::format(
      "[completions] [request] message: {}, session_id: {}, team_id: {}, stream: {}, intention: {}, doc_ids: {}, "
      "user_ids: {}, team_ids: {}, knowledge_base_ids: {}, deep_search: {}, search_kb: {}, search_web: {}, "
      "search_scholar: {}, slow_search: {}",
      p.message, opt(p.session_id), p.team_id, p.stream, variant_name(p.intention), debug_texts(p.doc_ids),
      debug_texts(p.user_ids), debug_texts(p.team_ids), debug_texts(p.knowledge_base_ids), p.deep_search, p.search_kb,
      p.search_web, p.search_scholar, p.slow_search);
}

// The paging schema and the turn's own object are joined by allOf, matching a body where both sets
// of keys sit side by side. The required list mirrors the three fields read_agent_params insists
// on.
J agent_params_schema() {
  const J ids = {{"type", J::array({"array", "null"})}, {"items", {{"type", "string"}}}};
  const J flag = {{"type", "boolean"}};
  return {{"allOf", J::array({{{"$ref", request::page::kSchemaRef}},
                              {{"type", "object"},
                               {"required", {"team_id", "message", "stream"}},
                               {"properties",
                                {{"session_id", {{"type", J::array({"string", "null"})}}},
                                 {"team_id", {{"type", "string"}}},
                                 {"message", {{"type", "string"}}},
                                 {"stream", flag},
                                 {"intention", {{"$ref", "#/components/schemas/DocumentPurpose"}}},
                                 {"doc_ids", ids},
                                 {"user_ids", ids},
                                 {"team_ids", ids},
                                 {"knowledge_base_ids", ids},
                                 {"history", J::object()},
                                 {"deep_search", flag},
                                 {"slow_search", flag},
                                 {"search_kb", flag},
                                 {"search_web", flag},
                                 {"search_scholar", flag}}}}})}};
}

}  // namespace server::routers::chat::completions
