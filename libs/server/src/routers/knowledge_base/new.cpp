/*
 * Creates a knowledge base, or answers with the one that already has the same name in the same
 * place. The entry function hands the request to the blocking pool, where the ids are parsed from
 * text, access is checked, and one transaction then takes a lock, looks the name up and inserts
 * the row. The lock has to come before the lookup, and both have to share the transaction, or two
 * concurrent calls could each insert. Failures travel back as RespError values that carry an HTTP
 * status and a text.
 */
#include "server/routers/knowledge_base/new.hpp"

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_bases::new_ {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_bases::new";

using seaorm_db::DatabaseConnection;
using seaorm_db::pg::Params;
using Bases = seaorm_db::entities::knowledge_base::Ops;
using Outcome = tl::expected<CreateKnowledgeBaseResponse, RespError>;

// Error::display puts the prefix of the kind before the text, so a Parse failure reads "Parse
// error. " and then the parser's message.
RespError fail(http::status status, Error::Kind kind, std::string text) {
  return RespError(status, Error{kind, std::move(text)}.display());
}

// The two layers mean different things: the outer expected fails with 400 when the text is no
// number, while an absent id is a success that holds an empty optional.
tl::expected<std::optional<std::int64_t>, RespError> parse_id(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::int64_t>();
  auto id = conf::parse::signed_number(*text);
  if (!id) return tl::unexpected(fail(http::status::bad_request, Error::Kind::Parse, id.error()));
  return std::optional<std::int64_t>(*id);
}

// The status follows from the kind of database error; the text is the error's own, without a
// prefix from Error::display.
RespError database_failure(const seaorm_db::DbErr& e) {
  return RespError(response::database_status(e), e.display());
}

// The caller must belong to the team unless the caller sees everything; a parent or root
// given must lie in the same team whoever asks, so no tree spans two teams.
tl::expected<void, RespError> check_access(const DatabaseConnection& db, const AuthenticatedUser& user,
                                           std::int64_t team_id, const std::optional<std::int64_t>& parent_id,
                                           const std::optional<std::int64_t>& root_id) {
  // In Local mode every caller skips the membership query, but the check of parent and root
  // further down still runs.
  const bool sees_everything = user.system_admin || conf::config()->mode == conf::Mode::Local;
  if (!sees_everything) {
    Params p;
    p.bind(user.user_id).bind(team_id);
    // An inactive membership counts as none. Only the presence of a row matters, so one is enough.
    auto member = db.query("SELECT 1 FROM team_users WHERE user_id = $1 AND team_id = $2 AND is_active LIMIT 1", p);
    if (!member) return tl::unexpected(database_failure(member.error()));
    if (member->rows() == 0) {
      TRACE_WARN(kTarget, "User {} is no active member of team {}", user.user_id, team_id);
      return tl::unexpected(response::permission_denied());
    }
  }
  std::vector<std::int64_t> linked;
  if (parent_id) linked.push_back(*parent_id);
  // The count below counts each row once, so an id may be listed only once. With parent 7 and root
  // 7 the list is {7} and the count 1; a list of {7, 7} would still count 1, and the comparison
  // with 2 would refuse a valid request. A root without a parent also differs from the empty
  // optional and is listed.
  if (root_id && root_id != parent_id) linked.push_back(*root_id);
  if (linked.empty()) return {};
  Params p;
  p.bind(linked).bind(team_id);
  // An id that does not exist and an id of another team both lower the count, so the caller gets
  // the same refusal for either. An aggregate without GROUP BY yields exactly one row, which is
  // why row(0) can be read without a check.
  auto in_team = db.query("SELECT count(*) AS n FROM knowledge_base WHERE id = ANY($1::bigint[]) AND team_id = $2", p);
  if (!in_team) return tl::unexpected(database_failure(in_team.error()));
  auto n = in_team->row(0).get<std::int64_t>("n");
  if (!n) return tl::unexpected(database_failure(n.error()));
  if (*n != static_cast<std::int64_t>(linked.size())) {
    TRACE_WARN(kTarget, "Parent or root of the new knowledge base is not a knowledge base of team {}", team_id);
    return tl::unexpected(response::permission_denied());
  }
  return {};
}

// The first key of the transaction lock that creations of one name in one place take;
// the second is the hash of the place and name.
constexpr int kCreationLockClass = 0x4b42;

// Team 5, parent 9 and name "Docs" give "5/9/Docs"; without a parent it is "5//Docs". The ids hold
// no slash, so the first two slashes end the place and a slash in the name cannot make two places
// look alike. The lock and the default hash both use this text, so a change of format also changes
// the hashes that new rows are given.
std::string creation_key(std::int64_t team_id, const std::optional<std::int64_t>& parent_id, const std::string& name) {
  return std::to_string(team_id) + "/" + (parent_id ? std::to_string(*parent_id) : std::string()) + "/" + name;
}

// A renamed knowledge base keeps its hash, so the default hash of a name can be held by
// a row of another name; the new row then takes a hash that its own id makes unique.
tl::expected<std::string, RespError> default_hash(seaorm_db::Session& db, std::int64_t team_id,
                                                  const std::optional<std::int64_t>& parent_id, const std::string& name,
                                                  std::int64_t new_id) {
  const std::string base = creation_key(team_id, parent_id, name);
  std::string hash = utils::str::md5sum(base);
  Params p;
  p.bind(hash);
  auto held = db.query("SELECT 1 FROM knowledge_base WHERE hash = $1 LIMIT 1", p);
  if (!held) return tl::unexpected(database_failure(held.error()));
  // For the base "5//Docs" and the new id 42 the text hashed here is "5//Docs/42".
  if (held->rows() > 0) hash = utils::str::md5sum(base + "/" + std::to_string(new_id));
  return hash;
}

// Returns the knowledge base of this name in this place, or inserts it; runs inside the
// transaction that holds the creation lock of the name.
Outcome find_or_insert(seaorm_db::Session& db, CreateKnowledgeBaseRequest& request, const AuthenticatedUser& user,
                       std::int64_t team_id, const std::optional<std::int64_t>& parent_id,
                       const std::optional<std::int64_t>& root_id) {
  TRACE_INFO(kTarget, "Checking if knowledge base name already exists user_id={} name={}", user.user_id, request.name);
  Params p;
  // IS NOT DISTINCT FROM treats two nulls as equal. With a plain "=" a missing parent would match
  // no row, and each creation of the same top-level name would insert another one.
  std::string cond = "name = " + p.add(request.name) + " AND team_id = " + p.add(team_id) +
                     " AND parent_id IS NOT DISTINCT FROM " + p.add(parent_id);
  // Should several rows share the name, the order makes the one with the lowest id the answer each
  // time.
  auto existing = Bases::select(db, cond, p, "ORDER BY id");
  if (!existing) return tl::unexpected(database_failure(existing.error()));
  if (!existing->empty()) {
    TRACE_INFO(kTarget, "Knowledge base name already exists user_id={} name={}", user.user_id, request.name);
    // An absent flag counts as false: the caller then gets the stored row unchanged, and the
    // description, purpose and other fields of the request are not applied to it.
    if (request.return_error.value_or(false)) {
      TRACE_WARN(kTarget, "Returning error due to duplicate knowledge base name user_id={} name={}", user.user_id,
                 request.name);
      return tl::unexpected(fail(http::status::conflict, Error::Kind::KnowledgeBaseNameDuplicate, request.name));
    }
    const auto& first = existing->front();
    TRACE_INFO(kTarget, "Returning existing knowledge base instead of error user_id={} name={} knowledge_base_id={}",
               user.user_id, request.name, first.id);
    return CreateKnowledgeBaseResponse::from_model(first);
  }

  TRACE_DEBUG(kTarget, "Generating new knowledge base ID user_id={}", user.user_id);
  // The id is needed before the hash, since default_hash may have to mix it in.
  const std::int64_t id = utils::str::IdGenerator::generate_id();
  std::string hash;
  if (request.hash) {
    hash = *request.hash;
  } else {
    auto derived = default_hash(db, team_id, parent_id, request.name, id);
    if (!derived) return tl::unexpected(derived.error());
    hash = std::move(*derived);
  }

  TRACE_INFO(
      kTarget,
      "Inserting new knowledge base into database user_id={} knowledge_base_id={} team_id={} parent_id={} name={}",
      user.user_id, id, team_id, parent_id ? "Some(" + std::to_string(*parent_id) + ")" : std::string("None"),
      request.name);
  seaorm_db::entities::knowledge_base::ActiveModel row;
  row.id = id;
  row.team_id = team_id;
  row.parent_id = parent_id;
  row.name = request.name;
  // An absent description is stored as empty text, not as null; the source path is treated the
  // same way.
  row.description = std::optional<std::string>(request.description.value_or(""));
  row.created_by_user_id = user.user_id;
  row.root_id = root_id;
  row.hash = hash;
  row.source_path = std::optional<std::string>(request.source_path.value_or(""));
  row.purpose = request.purpose;
  row.is_folder = request.is_folder.value_or(false);
  if (auto inserted = Bases::insert(db, row); !inserted) {
    return tl::unexpected(
        fail(response::database_status(inserted.error()), Error::Kind::CreateKnowledgeBase, inserted.error().display()));
  }
  TRACE_INFO(kTarget, "Successfully created knowledge base user_id={} knowledge_base_id={}", user.user_id, id);

  // The reply is put together from the request and the new id without reading the row back, so its
  // two times come from this process's clock. The name and description are moved out of the
  // request here, so nothing after this point may read them.
  CreateKnowledgeBaseResponse reply;
  reply.id = std::to_string(id);
  reply.team_id = request.team_id;
  if (root_id) reply.root_id = std::to_string(*root_id);
  if (parent_id) reply.parent_id = std::to_string(*parent_id);
  reply.name = std::move(request.name);
  reply.description = std::move(request.description);
  reply.purpose = request.purpose;
  reply.is_active = true;
  reply.is_folder = request.is_folder.value_or(false);
  reply.created_by_user_id = std::to_string(user.user_id);
  reply.created_at = seaorm_db::now().utc();
  reply.updated_at = seaorm_db::now().utc();
  return reply;
}

// Takes the request by value because find_or_insert moves parts out of it. All three ids are
// parsed before the first query, so a malformed one is answered with 400 without touching the
// database.
Outcome create_blocking(CreateKnowledgeBaseRequest request, const AuthenticatedUser& user,
                        const DatabaseConnection& db) {
  TRACE_DEBUG(kTarget, "Parsing team_id and parent_id user_id={} team_id={} parent_id={}", user.user_id,
              utils::debug_text::quote(request.team_id),
              request.parent_id ? "Some(" + utils::debug_text::quote(*request.parent_id) + ")" : std::string("None"));
  auto team = conf::parse::signed_number(request.team_id);
  if (!team) return tl::unexpected(fail(http::status::bad_request, Error::Kind::Parse, team.error()));
  const std::int64_t team_id = *team;
  auto parent_id = parse_id(request.parent_id);
  if (!parent_id) return tl::unexpected(parent_id.error());
  auto root_id = parse_id(request.root_id);
  if (!root_id) return tl::unexpected(root_id.error());

  if (auto access = check_access(db, user, team_id, *parent_id, *root_id); !access) {
    return tl::unexpected(access.error());
  }

  // Creations of one name in one place wait for each other in the database, so the
  // check below sees a row that a concurrent call has just inserted: one row, and the
  // others answer with it (or with the duplicate error).
  std::optional<Outcome> created;
  auto done = db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    Params key;
    key.bind(creation_key(team_id, *parent_id, request.name));
    // PostgreSQL keeps this lock until the transaction ends, so a waiting call goes on only after
    // the row of the first is committed or rolled back. hashtext yields 32 bits, so two different
    // keys can share a lock; their creations then merely wait for each other.
    if (auto locked = s.query("SELECT pg_advisory_xact_lock(" + std::to_string(kCreationLockClass) +
                                  ", hashtext($1))",
                              key);
        !locked)
      return tl::unexpected(locked.error());
    created = find_or_insert(s, request, user, team_id, *parent_id, *root_id);
    // This error only makes the transaction fail. Its text does not reach the caller, because the
    // real error is kept in created and looked at first below.
    if (!*created) return tl::unexpected(seaorm_db::DbErr::custom("knowledge base not created"));
    return true;
  });
  // The order matters: when find_or_insert fails, done fails too, but only with the generic text
  // from the lambda. If created holds a reply and done failed all the same, the transaction did
  // not complete and the reply must not be sent. Past both checks the lambda has returned true, so
  // created is set.
  if (created && !*created) return tl::unexpected(created->error());
  if (!done) return tl::unexpected(database_failure(done.error()));
  return std::move(*created);
}

}  // namespace

std::string Error::display() const {
  switch (kind) {
    case Kind::Database: return "Database error. " + text;
    case Kind::KnowledgeBaseNameDuplicate: return "Knowledge base name duplicate error. " + text;
    case Kind::CreateKnowledgeBase: return "Create knowledge base error. " + text;
    case Kind::Validation: return "Validation error. " + text;
    case Kind::Parse: return "Parse error. " + text;
  }
  // Reached only by a kind outside the listed ones. Without a default case, compilers can warn
  // when a new enumerator is not handled above.
  return text;
}

// Not a coroutine itself: the request moves straight into the work handed to the pool.
boost::asio::awaitable<tl::expected<CreateKnowledgeBaseResponse, RespError>> create_knowledge_base_internal(
    CreateKnowledgeBaseRequest request, AuthenticatedUser user, const seaorm_db::DatabaseConnection& db) {
  // The user and the connection object are copied into the closure, so the work does not depend on
  // the caller's reference while it waits for a thread. It has to be mutable to move the request
  // out, which also means it can run only once.
  auto work = [request = std::move(request), user, db]() mutable {
    return create_blocking(std::move(request), user, db);
  };
  return blocking::run(work);
}

}  // namespace server::routers::knowledge_bases::new_
