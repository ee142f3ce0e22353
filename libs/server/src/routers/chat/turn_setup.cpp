/*
 * Prepares one chat turn, from the request body to the agent's parameters and message. The body is
 * checked first, then the team and the caller's membership, and only then is a session created or
 * the named one looked up. After the access check the turn is converted, and the ids in it are cut
 * down to what the caller may read. Refusals of the body and of membership thus come before the
 * first write, and the filter runs last because it needs both the parameters and the message
 * filled in.
 */
#include "turn_setup.hpp"

#include <algorithm>
#include <set>

#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/chat_sessions.hpp"
#include "seaorm_db/query/permission.hpp"
#include "seaorm_db/time.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace server::routers::chat::completions {
namespace {

using seaorm_db::entities::DocumentPurpose;
using seaorm_db::entities::SessionCategory;
namespace perm = seaorm_db::query::permission;

RespError internal(std::string text) { return RespError(http::status::internal_server_error, std::move(text)); }
RespError bad_request(std::string text) { return RespError(http::status::bad_request, std::move(text)); }

// Both exemptions go together here: they skip the membership check and the id filter. They do not
// skip the test that a named session belongs to the request's team.
bool unrestricted(const AuthenticatedUser& caller) {
  return caller.system_admin || conf::config()->mode == conf::Mode::Local;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out;
}

// The statement must use $1 for the user and return the wanted id in its first column. One
// unreadable id fails the whole look-up instead of giving a smaller set.
tl::expected<std::set<std::int64_t>, RespError> id_set(const seaorm_db::DatabaseConnection& db, const std::string& sql,
                                                       std::int64_t user_id) {
  seaorm_db::pg::Params p;
  p.bind(user_id);
  auto r = db.query(sql, p);
  if (!r) return tl::unexpected(internal(r.error().display()));
  std::set<std::int64_t> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto id = r->row(i).get<std::int64_t>(0);
    if (!id) return tl::unexpected(internal(id.error().display()));
    out.insert(*id);
  }
  return out;
}

// Filters through a second vector and replaces ids only at the end, so a failing check leaves the
// list as it was. Order and duplicates among the kept ids stay, and each duplicate is checked
// again.
template <class Readable>
tl::expected<void, RespError> keep_if(std::vector<std::int64_t>& ids, Readable readable) {
  std::vector<std::int64_t> kept;
  for (auto id : ids) {
    auto ok = readable(id);
    if (!ok) return tl::unexpected(ok.error());
    if (*ok) kept.push_back(id);
  }
  ids = std::move(kept);
  return {};
}

// The session the request names: it must exist and belong to the request's team.
tl::expected<void, RespError> check_named_session(const seaorm_db::DatabaseConnection& db, std::int64_t session_id,
                                                  std::int64_t team_id) {
  seaorm_db::pg::Params p;
  auto r = db.query("SELECT team_id FROM chat_sessions WHERE id = " + p.add(session_id), p);
  if (!r) return tl::unexpected(internal(r.error().display()));
  // The row count is tested first, so row 0 is read only if it exists. A team that cannot be read
  // falls back to a different number, for instance 8 when the request says 7, and is refused like
  // a foreign team.
  if (r->rows() == 0 || r->row(0).get<std::int64_t>(0).value_or(team_id + 1) != team_id) {
    return tl::unexpected(response::permission_denied());
  }
  return {};
}

tl::expected<std::int64_t, RespError> create_session(const seaorm_db::DatabaseConnection& db,
                                                     const AuthenticatedUser& caller, std::int64_t team_id,
                                                     const AgentParams& body, const std::string& title) {
  seaorm_db::entities::chat_sessions::ActiveModel a;
  a.team_id = team_id;
  a.title = std::optional<std::string>(title);
  a.metadata = seaorm_db::pg::Json::parse("{}");
  a.is_active = true;
  a.created_by_user_id = caller.user_id;
  // The stored category follows slow_search, the same rule first_message_update applies to a
  // session that has no messages yet.
  a.category = body.slow_search ? SessionCategory::Search : SessionCategory::Chat;
  auto row = seaorm_db::entities::chat_sessions::Ops::insert(db, a);
  if (!row) return tl::unexpected(internal(row.error().display()));
  return row->id;
}

// A session without any message takes the first message's title and the turn's category;
// its metadata stays as stored.
void first_message_update(const seaorm_db::DatabaseConnection& db, std::int64_t session_id, const AgentParams& body,
                          const std::string& title) {
  seaorm_db::pg::Params p;
  auto newest = db.query("SELECT sender_type, content FROM chat_messages WHERE session_id = " + p.add(session_id) +
                             " ORDER BY created_at DESC LIMIT 1",
                         p);
  // This step returns nothing to the caller: if the look-up or the update fails, the title stays
  // as it was and the turn goes on.
  if (!newest) return;
  if (newest->rows() > 0) {
    TRACE_DEBUG(kTarget, "[completions] Session {} already has {} existing messages", session_id, newest->rows());
    return;
  }
  TRACE_INFO(kTarget, "[completions] First message for session {}. Updating title to: {}", session_id, body.message);
  seaorm_db::pg::Params u;
  const std::string category = body.slow_search ? "search" : "chat";
  // The category is bound as text, and the cast turns it into the session_category type of the
  // column.
  auto updated = db.query("UPDATE chat_sessions SET title = " + u.add(title) +
                              ", is_active = true, updated_at = " + u.add(seaorm_db::now()) +
                              ", category = " + u.add(category) + "::session_category WHERE id = " + u.add(session_id),
                          u);
  if (updated) TRACE_INFO(kTarget, "[completions] Successfully updated session title. session_id: {}", session_id);
}

}  // namespace

// Edits params and message in place and drops unreadable ids silently, so a turn may go on with
// empty lists. Only a failed look-up is an error, and by then some lists may already be cut, so
// the result should not be used.
tl::expected<void, RespError> keep_readable(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& caller,
                                            arvelle::AgentCtxParams& params, arvelle::ArvelleMsg& message) {
  if (unrestricted(caller)) return {};
  auto teams = id_set(db, "SELECT team_id FROM team_users WHERE user_id = $1 AND is_active", caller.user_id);
  if (!teams) return tl::unexpected(teams.error());
  // The self-join finds everyone who shares a team with the caller, counting only memberships
  // active on both sides.
  auto users = id_set(db,
                      "SELECT DISTINCT b.user_id FROM team_users a JOIN team_users b ON b.team_id = a.team_id AND "
                      "b.is_active WHERE a.user_id = $1 AND a.is_active",
                      caller.user_id);
  if (!users) return tl::unexpected(users.error());
  // A caller without an active team gets no rows from the join, yet must still be able to name
  // themselves.
  users->insert(caller.user_id);
  std::erase_if(params.team_ids, [&](std::int64_t id) { return !teams->contains(id); });
  std::erase_if(params.user_ids, [&](std::int64_t id) { return !users->contains(id); });

  const perm::Caller who{caller.user_id, caller.system_admin, false};
  // Builds a check for keep_if from a permission query. The query is captured by value because it
  // is a parameter of the outer lambda and gone when the inner one runs; db and who outlive both
  // uses in this function.
  auto readable = [&](auto query) {
    return [&db, &who, query](std::int64_t id) -> tl::expected<bool, RespError> {
      auto p = query(db, who, id);
      if (!p) return tl::unexpected(internal(p.error().display()));
      return perm::readable(*p);
    };
  };
  auto base_readable = readable(&perm::PermissionQuery::knowledge_base_permission);
  auto doc_readable = readable(&perm::PermissionQuery::document_permission);
  if (auto r = keep_if(params.kb_ids, base_readable); !r) return r;
  if (auto r = keep_if(params.doc_ids, doc_readable); !r) return r;
  // A long-document message carries its own list of document ids. Filtering params alone would
  // leave unreadable documents in the message.
  if (auto* doc = std::get_if<arvelle::ArvelleMsg::LongDoc>(&message.value)) {
    if (auto r = keep_if(doc->doc_ids, doc_readable); !r) return r;
  }
  return {};
}

tl::expected<PreparedTurn, RespError> prepare_turn(const seaorm_db::DatabaseConnection& db,
                                                   const AuthenticatedUser& caller, AgentParams body) {
  TRACE_INFO(kTarget, "{}", request_line(body));
  // The pagination is resolved here so that a bad page or size is refused before a session is
  // made. The result itself serves only the trace line.
  if (body.pagination) {
    auto page = body.pagination->resolve(1, 20, kMaxPageSize);
    if (!page) return tl::unexpected(bad_request(page.error()));
    TRACE_DEBUG(kTarget, "Using pagination: limit={}, offset={} for slow search", page->page_size, page->offset);
  }
  if (::utils::utf8::is_blank(body.message)) {
    TRACE_WARN(kTarget, "[completions] Empty message received");
    return tl::unexpected(bad_request("Message is required."));
  }
  const bool long_doc = body.intention == DocumentPurpose::LongDocQa;
  // Only a list that was sent is tested: an empty one is refused, an absent one passes.
  if (long_doc && body.doc_ids) {
    if (body.doc_ids->empty()) {
      TRACE_WARN(kTarget, "[completions] Missing doc_ids for LongDocQa intention");
      return tl::unexpected(bad_request("Doc ids is required for LongDocQa intention."));
    }
    // One bad entry refuses the whole list, so "12" and "x" together fail instead of going on with
    // 12 alone.
    const bool numeric = std::all_of(body.doc_ids->begin(), body.doc_ids->end(),
                                     [](const std::string& t) { return conf::parse::signed_number(t).has_value(); });
    if (!numeric) {
      TRACE_WARN(kTarget, "[completions] Invalid document ids found in [{}]", joined(*body.doc_ids));
      return tl::unexpected(bad_request("Document ids must be numeric."));
    }
  }
  // Both ids are settled before anything is written.
  auto team = request::ids::id_from_text(body.team_id, "team id is not a i64: ");
  if (!team) return tl::unexpected(team.error());
  // Membership is checked for existing sessions as well as new ones, before either branch below.
  if (!unrestricted(caller)) {
    auto member = is_team_member(db, caller.user_id, *team);
    if (!member) return tl::unexpected(member.error());
    if (!*member) return tl::unexpected(response::permission_denied());
  }
  // Both the new session and the first-message update use this title, cut from the start of the
  // message.
  const std::string title(::utils::utf8::prefix(body.message, 100));
  std::int64_t session_id = 0;
  // This must be noted before the branch below fills in body.session_id, or a new session would
  // later look like an existing one.
  const bool new_session = !body.session_id;
  if (new_session) {
    TRACE_INFO(kTarget, "[completions] Creating new chat session for team_id: {}, user_id: {}", body.team_id,
               caller.user_id);
    auto made = create_session(db, caller, *team, body, title);
    if (!made) return tl::unexpected(made.error());
    session_id = *made;
    // The access check and the conversion to parameters read the id from the body, so a new
    // session's id is written back as text.
    body.session_id = std::to_string(session_id);
    TRACE_INFO(kTarget, "[completions] Successfully created new chat session. session_id: {}, title: {}", session_id,
               body.message);
  } else {
    // A malformed session id is answered as permission denied, the same as a session in another
    // team.
    auto parsed = conf::parse::signed_number(*body.session_id);
    if (!parsed) {
      TRACE_WARN(kTarget, "[completions] Permission denied for user {} on session {}", caller.user_id,
                 *body.session_id);
      return tl::unexpected(response::permission_denied());
    }
    session_id = *parsed;
    TRACE_INFO(kTarget, "[completions] Using existing session. session_id: {}, user_id: {}", session_id,
               caller.user_id);
    // The access check does not compare teams: it lets an administrator through unread and a
    // creator into their own session anywhere. This look-up ties the session to the team in the
    // request.
    if (auto named = check_named_session(db, session_id, *team); !named) {
      TRACE_WARN(kTarget, "[completions] Permission denied for user {} on session {}", caller.user_id,
                 *body.session_id);
      return tl::unexpected(named.error());
    }
  }
  auto permission = auth_check(db, caller, *body.session_id);
  // A failed check, such as a database error, is also answered as permission denied, so its own
  // text does not reach the client.
  if (!permission || *permission != Permission::ReadWrite) {
    TRACE_WARN(kTarget, "[completions] Permission denied for user {} on session {}", caller.user_id, *body.session_id);
    return tl::unexpected(response::permission_denied());
  }
  // This waits until the access check has passed, so a refused caller cannot rename a session. A
  // new session already has its title and category.
  if (!new_session) first_message_update(db, session_id, body, title);

  arvelle::ArvelleMsg message{body.message};
  if (long_doc) {
    auto ids = parsed_ids(body.doc_ids);
    TRACE_DEBUG(kTarget, "[get_arvelle_params] Converted doc_ids: {}", nlohmann::json(ids).dump());
    message = arvelle::ArvelleMsg{arvelle::ArvelleMsg::LongDoc{body.message, std::move(ids)}};
  } else {
    TRACE_INFO(kTarget, "[get_arvelle_params] Using simple message mode");
  }
  auto params = to_ctx_params(body);
  if (!params) return tl::unexpected(internal(params.error()));
  // The user comes from the authenticated caller and is set after the conversion, so it replaces
  // whatever the conversion put there.
  params->user_id = caller.user_id;
  params->history_limit = conf::config()->history_limit;
  if (auto cut = keep_readable(db, caller, *params, message); !cut) return tl::unexpected(cut.error());
  return PreparedTurn{std::move(*params), std::move(message)};
}

}  // namespace server::routers::chat::completions
