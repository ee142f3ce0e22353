/*
 * Serves POST /sessions/list, a filtered and paged list of the chat sessions a caller may see.
 * read_request turns the JSON body into a ChatListQuery in which an empty optional means "no such
 * filter". On the blocking pool, get_chat_session_list grows one WHERE text and its parameters
 * side by side, then uses them for both the page query and the total count. The access clause
 * comes first and the filters can only narrow it.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "paging.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/chat_sessions.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "server/request/times.hpp"

namespace server::routers::chat::list {
namespace {

namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;
using Sessions = seaorm_db::entities::chat_sessions::Ops;

enum class Category { Chat, Search, Document };
using Range = std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>;

struct ChatListQuery {
  std::optional<std::string> team_id;
  std::optional<bool> is_active;
  std::optional<std::string> title_like;
  std::optional<Category> category;
  std::optional<std::string> created_by_user_id;
  Range created_at_range;
  Range updated_at_range;
  std::optional<request::page::Pagination> pagination;
};

// Reads a pair of bounds. Null means no range, [null, "x"] sets only the upper end, and one item
// fails with "invalid length 1, expected a tuple of size 2". Errors already start with the key,
// and a bad bound adds its index, as in "created_at_range[1]: ".
sj::Result<Range> read_range(const sj::Value& v, const std::string& key) {
  if (v.is_null()) return Range{};
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(key + ": " + sj::invalid_type(v, "a tuple of size 2"));
  if (items->size() < 2) {
    return tl::unexpected(key + ": invalid length " + std::to_string(items->size()) + ", expected a tuple of size 2");
  }
  if (items->size() > 2) return tl::unexpected(key + ": " + std::string(sj::kTrailingCharacters));
  std::optional<std::string> bounds[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto s = sj::read_optional_string((*items)[i]);
    if (!s) return tl::unexpected(key + "[" + std::to_string(i) + "]: " + s.error());
    bounds[i] = std::move(*s);
  }
  return Range{std::pair{bounds[0], bounds[1]}};
}

// Reads the filters in the order they appear and stops at the first error. Keys outside kFields
// are skipped, since the paging fields share this object and are read at the end.
sj::Result<ChatListQuery> read_request(const sj::Value& value) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "struct ChatListQuery"));
  static const std::vector<std::string> kFields = {
      "team_id", "is_active", "title_like", "category", "created_by_user_id", "created_at_range", "updated_at_range"};
  ChatListQuery q;
  std::vector<bool> seen(kFields.size(), false);
  for (const auto& [key, v] : *object) {
    auto found = std::find(kFields.begin(), kFields.end(), key);
    if (found == kFields.end()) continue;
    // Indexing a vector<bool> yields a proxy, not a bool, so setting `was` below marks the entry
    // in `seen`. With a vector of another element type, auto would make a copy and duplicates
    // would go unnoticed.
    auto was = seen[static_cast<std::size_t>(found - kFields.begin())];
    if (was) return tl::unexpected("duplicate field `" + key + "`");
    was = true;
    auto at = [&key](const std::string& e) { return tl::unexpected(key + ": " + e); };
    if (key == "is_active") {
      auto b = sj::read_optional_bool(v);
      if (!b) return at(b.error());
      q.is_active = *b;
    } else if (key == "category") {
      // Null leaves the filter unset, but the key is already marked as seen, so a second
      // "category" still fails.
      if (v.is_null()) continue;
      const auto* s = v.as_string();
      if (!s) return at(sj::invalid_type(v, "variant identifier"));
      if (*s == "chat") q.category = Category::Chat;
      else if (*s == "search") q.category = Category::Search;
      else if (*s == "document") q.category = Category::Document;
      else return at("unknown variant `" + *s + "`, expected one of `chat`, `search`, `document`");
    } else if (key == "created_at_range" || key == "updated_at_range") {
      auto r = read_range(v, key);
      // The error is passed on without at(), because read_range has put the key in front already.
      if (!r) return tl::unexpected(r.error());
      (key == "created_at_range" ? q.created_at_range : q.updated_at_range) = std::move(*r);
    } else {
      // Only the three text filters reach this branch; a new field in kFields needs its own branch
      // or it would land in created_by_user_id.
      auto s = sj::read_optional_string(v);
      if (!s) return at(s.error());
      (key == "team_id" ? q.team_id : key == "title_like" ? q.title_like : q.created_by_user_id) = std::move(*s);
    }
  }
  q.pagination = request::page::flattened_pagination(*object);
  return q;
}

// The sessions of the teams in which the caller is an active member, and the caller's
// own, narrowed by the filters; newest change first.
response::HandlerResult<J> get_chat_session_list(const seaorm_db::DatabaseConnection& db,
                                                 const AuthenticatedUser& caller, const ChatListQuery& query) {
  const auto internal = [](std::string text) {
    return RespError(http::status::internal_server_error, std::move(text));
  };
  auto page = page_of(query.pagination);
  if (!page) return tl::unexpected(page.error());
  seaorm_db::pg::Params p;
  // add() stores the value and returns its placeholder, so one stored parameter can serve both
  // places in the access clause.
  const std::string me = p.add(caller.user_id);
  // The outer parentheses matter: AND binds tighter than OR, so without them the filters appended
  // below would narrow only the caller's own sessions and leave the team sessions unfiltered.
  std::string where = "(team_id IN (SELECT team_id FROM team_users WHERE user_id = " + me +
                      " AND is_active) OR created_by_user_id = " + me + ")";
  // Text that does not parse as a number adds no clause. Naming a team in which the caller is not
  // an active member yields just the sessions the caller created there.
  if (query.team_id) {
    if (auto team = conf::parse::signed_number(*query.team_id)) where += " AND team_id = " + p.add(*team);
  }
  // An empty category equals none of the three values, so at most one of these clauses is added. A
  // row with a doc_id counts as a document whatever its category column says: a 'chat' row with a
  // doc_id is listed under Document and not under Chat.
  if (query.category == Category::Chat) where += " AND category = 'chat'::session_category AND doc_id IS NULL";
  if (query.category == Category::Search) where += " AND category = 'search'::session_category AND doc_id IS NULL";
  if (query.category == Category::Document) where += " AND doc_id IS NOT NULL";
  // The text is bound as a parameter, yet % and _ inside it still work as ILIKE wildcards.
  if (query.title_like) where += " AND title ILIKE " + p.add("%" + *query.title_like + "%");
  if (query.is_active) where += " AND is_active = " + p.add(*query.is_active);
  // Unlike team_id, an id that cannot be read ends the request with an error.
  if (query.created_by_user_id) {
    auto creator = request::ids::id_from_text(*query.created_by_user_id);
    if (!creator) return tl::unexpected(creator.error());
    where += " AND created_by_user_id = " + p.add(*creator);
  }
  // Pairs each range with its column and the field name used in errors. Column names and operators
  // come from this table and the loop below, never from the request, so they can be joined into
  // the SQL text.
  const struct {
    const Range* range;
    const char* column;
    const char* field;
  } ranges[] = {{&query.created_at_range, "created_at", "created_at_range"},
                {&query.updated_at_range, "updated_at", "updated_at_range"}};
  for (const auto& [range, column, field] : ranges) {
    if (!*range) continue;
    const auto& bounds = **range;
    // Both ends are inclusive, and an open end adds nothing: a range with only a first bound gives
    // a single " >= " clause.
    for (const auto& [bound, op] : {std::pair{&bounds.first, " >= "}, {&bounds.second, " <= "}}) {
      if (!*bound) continue;
      auto at = request::times::filter_time(**bound, field);
      if (!at) return tl::unexpected(at.error());
      where += std::string(" AND ") + column + op + p.add(at->to_rfc3339()) + "::timestamptz";
    }
  }
  // The count query has no LIMIT or OFFSET, and PostgreSQL expects exactly the parameters a
  // statement refers to. The copy must therefore be taken after the last filter and before the two
  // add() calls below.
  const seaorm_db::pg::Params filter_only = p;
  const std::string tail = " ORDER BY updated_at DESC LIMIT " + p.add(page->limit) + " OFFSET " + p.add(page->offset);
  auto rows = db.query("SELECT " + Sessions::select_list() + " FROM chat_sessions WHERE " + where + tail, p);
  if (!rows) return tl::unexpected(internal(rows.error().display()));
  auto sessions = Sessions::from_result(*rows);
  if (!sessions) return tl::unexpected(internal(sessions.error().display()));
  auto count = db.query("SELECT count(*) FROM chat_sessions WHERE " + where, filter_only);
  if (!count) return tl::unexpected(internal(count.error().display()));
  // count(*) without GROUP BY returns one row even when nothing matches, so row(0) needs no check
  // for emptiness.
  auto total = count->row(0).get<std::int64_t>(0);
  if (!total) return tl::unexpected(internal(total.error().display()));
  J list = J::array();
  for (const auto& s : *sessions) list.push_back(Sessions::to_json(s));
  return response::success(J{{"chat_session_list", std::move(list)}, {"pagination", page_info(*page, *total)}},
                           "Chat sessions retrieved successfully.");
}

// Caller and body are checked before any work is queued, so a malformed request never takes up a
// pool thread. The closure owns what it needs from the request.
asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<ChatListQuery>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return get_chat_session_list(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/sessions/list";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Get chat session list"},
      {"description",
       "# Arguments\n* `request` - The query parameters for the chat session list\n\n# Returns\n* `ChatListResponse` - The "
       "chat session list and pagination info"},
      {"operationId", "get_chat_session_list"},
      {"requestBody", {{"content", json_content("ChatListQuery")}, {"required", true}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}}}},
  };
  const OpenApiJson text = {{"type", OpenApiJson::array({"string", "null"})}};
  // Mirrors read_range: exactly two items, each a string or null, or null in place of the whole
  // array.
  const OpenApiJson range = {{"type", OpenApiJson::array({"array", "null"})},
                             {"prefixItems", OpenApiJson::array({text, text})},
                             {"minItems", 2},
                             {"maxItems", 2}};
  // No field is listed as required, matching read_request, which accepts an empty object. Category
  // is registered as its own schema because the property refers to it by
  // "#/components/schemas/Category"; its values must stay in step with those read_request compares
  // against.
  op.schemas = {
      {"ChatListQuery",
       {{"allOf",
         OpenApiJson::array(
             {{{"$ref", request::page::kSchemaRef}},
              {{"type", "object"},
               {"properties",
                {{"team_id", text},
                 {"is_active", {{"type", OpenApiJson::array({"boolean", "null"})}}},
                 {"title_like", text},
                 {"category",
                  {{"oneOf", OpenApiJson::array({{{"type", "null"}}, {{"$ref", "#/components/schemas/Category"}}})},
                   {"description", "the category of the session"}}},
                 {"created_by_user_id", text},
                 {"created_at_range", range},
                 {"updated_at_range", range}}}}})}}},
      {"Category", {{"type", "string"}, {"enum", {"chat", "search", "document"}}}},
      {request::page::kSchemaName, request::page::pagination_schema()}};
  return {op, handle};
}

}  // namespace server::routers::chat::list
