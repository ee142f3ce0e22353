#include "request.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "server/fault.hpp"
#include "seaorm_db/query/permission.hpp"
#include "search/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::searches {
namespace {

namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;
using ::search::SearchSource;

constexpr std::int64_t kMaxPageSize = 1000;

sj::Result<IdTexts> read_id_texts(const sj::Value& v, std::string_view key) {
  if (v.is_null()) return IdTexts{};
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(std::string(key) + ": " + sj::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto s = sj::read_string((*items)[i]);
    if (!s) return tl::unexpected(fmt::format("{}[{}]: {}", key, i, s.error()));
    out.push_back(std::move(*s));
  }
  return IdTexts{std::move(out)};
}

std::string debug_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string debug_texts(const IdTexts& ids) {
  return ids ? "Some(" + ::search::kb_search::debug_texts(*ids) + ")" : "None";
}

template <class T, class F>
std::string debug_optional(const std::optional<T>& v, F show) {
  return v ? "Some(" + show(*v) + ")" : "None";
}

std::string debug_flag(const std::optional<bool>& v) {
  return debug_optional(v, [](bool b) { return std::string(b ? "true" : "false"); });
}

}  // namespace

std::string SearchBody::debug(std::string_view struct_name, bool unified) const {
  auto page_debug = debug_optional(page, [](const request::page::Pagination& p) {
    auto n = [](const std::optional<std::int64_t>& v) {
      return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
    };
    return "Pagination { page: " + n(p.page) + ", page_size: " + n(p.page_size) + " }";
  });
  auto rt =
      debug_optional(return_type, [](ReturnType t) { return std::string(t == ReturnType::Doc ? "Doc" : "Chunk"); });
  std::string out = fmt::format("{} {{ q: {}", struct_name, debug_quoted(q));
  if (unified)
    out += ", source: " + debug_optional(source, [](SearchSource s) { return std::string(::search::name(s)); });
  out += ", return_type: " + rt + ", user_ids: " + debug_texts(user_ids) + ", team_ids: " + debug_texts(team_ids) +
         ", knowledge_base_ids: " + debug_texts(knowledge_base_ids) +
         ", purposes: " + ::search::kb_search::debug_texts(purposes);
  if (unified) out += ", query_understanding: " + debug_flag(query_understanding);
  out += ", page: " + page_debug;
  if (unified) out += ", return_raw_kb_results: " + debug_flag(return_raw_kb_results);
  return out + " }";
}

sj::Result<SearchBody> read_search_body(const sj::Value& value, std::string_view struct_name, bool unified) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "struct " + std::string(struct_name)));
  SearchBody body;
  std::set<std::string> seen;
  const std::set<std::string> known =
      unified ? std::set<std::string>{"q",
                                      "source",
                                      "return_type",
                                      "user_ids",
                                      "team_ids",
                                      "knowledge_base_ids",
                                      "purposes",
                                      "query_understanding",
                                      "return_raw_kb_results"}
              : std::set<std::string>{"q", "return_type", "user_ids", "team_ids", "knowledge_base_ids", "purposes"};
  for (const auto& [key, v] : *object) {
    if (!known.contains(key)) continue;
    if (!seen.insert(key).second) return tl::unexpected("duplicate field `" + key + "`");
    auto at = [&key](const std::string& e) { return key + ": " + e; };
    if (key == "q") {
      auto s = sj::read_string(v);
      if (!s) return tl::unexpected(at(s.error()));
      body.q = std::move(*s);
    } else if (key == "source") {
      auto s = sj::read_optional_string(v);
      if (!s) return tl::unexpected(at(s.error()));
      if (*s) {
        body.source = ::search::search_source_from(**s);
        if (!body.source) {
          return tl::unexpected(at("unknown variant `" + **s + "`, expected one of `KnowledgeBase`, `Web`, `Scholar`"));
        }
      }
    } else if (key == "return_type") {
      auto s = sj::read_optional_string(v);
      if (!s) return tl::unexpected(at(s.error()));
      if (*s) {
        if (**s == "doc") body.return_type = ReturnType::Doc;
        else if (**s == "chunk") body.return_type = ReturnType::Chunk;
        else return tl::unexpected(at("unknown variant `" + **s + "`, expected `doc` or `chunk`"));
      }
    } else if (key == "user_ids" || key == "team_ids" || key == "knowledge_base_ids") {
      auto ids = read_id_texts(v, key);
      if (!ids) return tl::unexpected(ids.error());
      (key == "user_ids"   ? body.user_ids
       : key == "team_ids" ? body.team_ids
                           : body.knowledge_base_ids) = std::move(*ids);
    } else if (key == "purposes") {
      const auto* items = v.as_array();
      if (!items) return tl::unexpected(at(sj::invalid_type(v, "a sequence")));
      body.purposes.clear();
      for (std::size_t i = 0; i < items->size(); ++i) {
        auto s = sj::read_string((*items)[i]);
        if (!s) return tl::unexpected(fmt::format("purposes[{}]: {}", i, s.error()));
        body.purposes.push_back(std::move(*s));
      }
    } else {
      auto flag = sj::read_optional_bool(v);
      if (!flag) return tl::unexpected(at(flag.error()));
      (key == "query_understanding" ? body.query_understanding : body.return_raw_kb_results) = *flag;
    }
  }
  if (!seen.contains("q")) return tl::unexpected(std::string("missing field `q`"));
  body.page = request::page::flattened_pagination(*object);
  return body;
}

tl::expected<std::pair<std::int64_t, std::int64_t>, RespError> checked_page(const SearchBody& body) {
  if (!body.page) return std::pair<std::int64_t, std::int64_t>{20, 0};
  auto resolved = body.page->resolve(1, 20, kMaxPageSize);
  if (!resolved) return tl::unexpected(RespError(http::status::bad_request, resolved.error()));
  // The offset must stay within 64 bits.
  if (resolved->page - 1 > std::numeric_limits<std::int64_t>::max() / resolved->page_size) {
    return tl::unexpected(RespError(http::status::bad_request, "page is too large"));
  }
  return std::pair{resolved->page_size, resolved->offset};
}

tl::expected<KbPlan, RespError> kb_plan(const SearchBody& body, const char* target) {
  KbPlan plan;
  auto page = checked_page(body);
  if (!page) return tl::unexpected(page.error());
  std::tie(plan.limit, plan.offset) = *page;
  TRACE_DEBUG(target, "Using pagination - limit: {}, offset: {}", plan.limit, plan.offset);
  struct List {
    const char* key;
    const char* label;
    const IdTexts& texts;
  };
  ::search::kb_search::IdList lists[3];
  const List inputs[3] = {{"team_ids", "team IDs", body.team_ids},
                          {"user_ids", "user IDs", body.user_ids},
                          {"knowledge_base_ids", "knowledge base IDs", body.knowledge_base_ids}};
  for (int i = 0; i < 3; ++i) {
    if (!inputs[i].texts) continue;
    TRACE_DEBUG(target, "Filtering by {}: {}", inputs[i].label, ::search::kb_search::debug_texts(*inputs[i].texts));
    std::vector<std::int64_t> ids;
    for (const auto& text : *inputs[i].texts) {
      auto id = conf::parse::signed_number(text);
      if (!id) {
        return tl::unexpected(RespError(http::status::bad_request, fmt::format("Invalid {}: {} must be a number string",
                                                                               inputs[i].key, debug_quoted(text))));
      }
      ids.push_back(*id);
    }
    lists[i] = std::move(ids);
  }
  auto filter = ::search::kb_search::SearchFilterBuilder()
                    .team_ids(lists[0])
                    .user_ids(lists[1])
                    .knowledge_base_ids(lists[2])
                    .purposes(body.purposes)
                    .build();
  if (!filter) return tl::unexpected(internal(filter.error().display()));
  plan.filter = std::move(*filter);
  return plan;
}

tl::expected<::search::SearchScope, RespError> caller_scope(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& user) {
  const seaorm_db::query::permission::Caller caller{user.user_id, user.system_admin,
                                                    conf::config()->mode == conf::Mode::Local};
  auto scope = seaorm_db::query::permission::PermissionQuery::search_scope(db, caller);
  if (!scope) return tl::unexpected(internal(scope.error().display()));
  return std::move(*scope);
}

tl::expected<::search::Search, ::search::BuilderError> kb_search_request(const SearchBody& body, const KbPlan& plan,
                                                                         ::search::SearchScope scope) {
  const bool chunks = body.return_type == ReturnType::Chunk;
  auto params = ::search::KBSearchParamsBuilder()
                    .collection_name(conf::config()->qdrant_chunk_collection_name)
                    .granularity(chunks ? ::search::Granularity::Chunk : ::search::Granularity::Document)
                    .filter(plan.filter)
                    .scope(std::move(scope))
                    .build();
  if (!params) return tl::unexpected(params.error());
  return ::search::SearchBuilder()
      .original_query(body.q)
      .queries({body.q})
      .kb_search_params(std::move(*params))
      .limit(static_cast<std::uint64_t>(plan.limit))
      .offset(static_cast<std::uint64_t>(plan.offset))
      .source(SearchSource::KnowledgeBase)
      .build();
}

J to_json(const JoinedHit& hit) {
  J chunk = hit.chunk ? J(seaorm_db::entities::knowledge_chunks::Ops::to_json(*hit.chunk)) : J(nullptr);
  J score = hit.score ? ::search::f32_json(*hit.score) : J(nullptr);
  return {{"doc", hit.doc.to_json()}, {"chunk", std::move(chunk)}, {"score", std::move(score)}};
}

J to_json(const std::vector<JoinedHit>& hits) {
  J out = J::array();
  for (const auto& h : hits) out.push_back(to_json(h));
  return out;
}

tl::expected<std::vector<JoinedHit>, RespError> join_hits(const seaorm_db::DatabaseConnection& db,
                                                          const std::vector<::search::KBResultTuple>& hits,
                                                          const char* target) {
  std::vector<std::int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.document_id);
  auto details = seaorm_db::query::knowledge::documents::DocumentsQuery::select_details_by_ids(db, ids);
  if (!details) {
    TRACE_FAILURE(target, "error: {}", details.error().display());
    return tl::unexpected(internal(details.error().display()));
  }
  std::map<std::string, const seaorm_db::query::knowledge::documents::DocumentDetails*> by_id;
  for (const auto& d : *details) {
    if (d.is_active) by_id.emplace(d.id, &d);
  }
  using Chunks = seaorm_db::entities::knowledge_chunks::Ops;
  std::vector<JoinedHit> out;
  for (const auto& hit : hits) {
    auto found = by_id.find(std::to_string(hit.document_id));
    if (found == by_id.end()) continue;
    JoinedHit item{*found->second, std::nullopt, hit.score};
    if (hit.uuid) {
      seaorm_db::pg::Params p;
      auto rows = db.query(
          "SELECT " + Chunks::select_list() + " FROM knowledge_chunks WHERE chunk_id = " + p.add(*hit.uuid), p);
      auto models = rows ? Chunks::from_result(*rows)
                         : tl::expected<std::vector<Chunks::Model>, seaorm_db::DbErr>(tl::unexpect, rows.error());
      if (!models) {
        TRACE_FAILURE(target, "Failed to fetch chunk for uuid: {}, error: {}", *hit.uuid, models.error().display());
        return tl::unexpected(internal(models.error().display()));
      }
      if (models->size() >= 2) TRACE_WARN(target, "Found {} chunks for uuid: {}", models->size(), *hit.uuid);
      if (!models->empty()) item.chunk = std::move(models->front());
    }
    out.push_back(std::move(item));
  }
  return out;
}

RespError internal(std::string text) { return RespError(http::status::internal_server_error, std::move(text)); }

Response failed_search(const char* target, std::string_view line, const ::search::Error& error) {
  const http::status status = server::fault_status(error.fault);
  TRACE_EVENT(server::failure_level(static_cast<unsigned>(status)), target, "{}: {}", line, error.message);
  return RespError(status, error.message).logged().into_response();
}

J return_type_schema() { return {{"type", "string"}, {"enum", J::array({"doc", "chunk"})}}; }

J nullable_ref(std::string_view name, std::string_view description) {
  J ref = {{"$ref", "#/components/schemas/" + std::string(name)}};
  if (!description.empty()) ref["description"] = description;
  return {{"oneOf", J::array({{{"type", "null"}}, std::move(ref)})}};
}

J text_list_schema(bool nullable, std::string_view description) {
  J out = {{"type", nullable ? J::array({"array", "null"}) : J("array")}, {"items", {{"type", "string"}}}};
  if (!description.empty()) out["description"] = description;
  return out;
}

}  // namespace server::routers::searches
