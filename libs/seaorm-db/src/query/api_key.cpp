/*
 * Authenticates API keys by their keyed digest and reads key records for users and teams.
 * check_api_key hashes the presented key with key_digest and looks for that digest in the api_key
 * column, so stored values must have been made with the same secret. list and count build their
 * condition with the same filter, so a page and its total describe the same selection when given
 * equal arguments. Values travel as bound parameters in pg::Params, and the SQL text holds only
 * their placeholders.
 */
#include "seaorm_db/query/api_key.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

namespace seaorm_db::query::api_key {

namespace {

using Keys = entities::api_keys::Ops;

// Starting from TRUE lets each condition be appended with AND and leaves a valid clause when no
// filter is set. With user_id and is_active given but no team_id, the result is TRUE, the user
// test and the active test, with two values added to p.
std::string filter(pg::Params& p, std::optional<std::int64_t> user_id, std::optional<std::int64_t> team_id,
                   std::optional<bool> is_active) {
  std::string cond = "TRUE";
  if (user_id) cond += " AND api_keys.user_id = " + p.add(*user_id);
  if (team_id) cond += " AND api_keys.team_id = " + p.add(*team_id);
  if (is_active) cond += " AND api_keys.is_active = " + p.add(*is_active);
  return cond;
}

}  // namespace

// HMAC-SHA256 of the key under the secret, as 64 lower-case hex characters for 32 bytes. Equal
// input gives an equal digest, which is what makes lookup by equality possible; another secret
// would match none of the digests made with this one.
std::string key_digest(const std::string& secret, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(key.data()),
       key.size(), out, &len);
  std::string hex;
  // The padding to two digits keeps the length fixed: a byte of 10 becomes "0a", not "a".
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

Result<std::optional<std::pair<std::int64_t, bool>>> ApiKeyQuery::check_api_key(const DatabaseConnection& db,
                                                                                const std::string& secret,
                                                                                const std::string& api_key) {
  pg::Params p;
  // The digest is bound as $1, so the key itself is not sent to the database.
  p.bind(key_digest(secret, api_key));
  // Every call comes through here, so the key's last use is written on every call. That
  // time is a hint, not a record: its commit need not wait for the disk (a crash loses at
  // most the last moments' times), and so no call waits on a flush, nor on the flush of
  // another call holding the same key's row. The setting is the statement's own
  // transaction's and ends with it.
  const char* sql =
      "UPDATE api_keys SET last_used_at = now() FROM users u, "
      "(SELECT set_config('synchronous_commit', 'off', true)) AS unsynced "
      "WHERE u.id = api_keys.user_id AND api_keys.api_key = $1 "
      "AND api_keys.is_active = true AND (api_keys.expires_at IS NULL OR api_keys.expires_at > now()) "
      "RETURNING u.id, u.system_admin";
  auto r = logged_then_wrapped(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  // No row means the key is unknown, inactive or expired, or has no matching user. That is an
  // empty optional, not an error, so callers can tell a refused key from a failed query.
  if (r->rows() == 0) return std::optional<std::pair<std::int64_t, bool>>{};
  auto id = logged_then_wrapped(r->row(0).get<std::int64_t>(0));
  if (!id) return tl::unexpected(id.error());
  auto admin = logged_then_wrapped(r->row(0).get<bool>(1));
  if (!admin) return tl::unexpected(admin.error());
  return std::optional<std::pair<std::int64_t, bool>>{std::make_pair(*id, *admin)};
}

// Only a key belonging to a default team qualifies. Expiry is compared with a time passed in from
// this process, whereas check_api_key uses the database's now().
Result<ApiKeyModel> ApiKeyQuery::get_active_api_key_by_user_id(const DatabaseConnection& db, std::int64_t user_id) {
  pg::Params p;
  std::string sql =
      "SELECT " + Keys::select_list() +
      " FROM api_keys INNER JOIN teams ON api_keys.team_id = teams.id WHERE api_keys.user_id = " + p.add(user_id) +
      " AND teams.is_default = true AND api_keys.is_active = true AND "
      "(api_keys.expires_at IS NULL OR api_keys.expires_at > " +
      p.add(now()) + ") LIMIT 1";
  auto r = db.query(sql, p);
  // Not found is the starting value, so an empty result needs no branch of its own; a query or
  // decoding error replaces it.
  Result<ApiKeyModel> out = tl::unexpected(DataBaseErr::not_found());
  if (!r) {
    out = tl::unexpected(DataBaseErr(r.error()));
  } else if (r->rows() > 0) {
    auto m = Keys::from_row(r->row(0));
    if (!m) out = tl::unexpected(DataBaseErr(m.error()));
    else out = std::move(*m);
  }
  return log_err(std::move(out));
}

Result<std::vector<ApiKeyModel>> ApiKeyQuery::list(const DatabaseConnection& db, std::optional<std::int64_t> user_id,
                                                   std::optional<std::int64_t> team_id, std::optional<bool> is_active,
                                                   std::uint64_t per_page, std::uint64_t page) {
  pg::Params p;
  std::string cond = filter(p, user_id, team_id, is_active);
  // The limit and offset join the same p that filter has already added to, so their placeholders
  // continue its numbering. Ordering by id gives rows a fixed sequence from page to page.
  std::string tail = "ORDER BY api_keys.id ASC LIMIT " + p.add(static_cast<std::int64_t>(per_page)) + " OFFSET " +
                     p.add(page_offset(page, per_page));
  return wrapped_then_logged(Keys::select(db, cond, p, tail));
}

Result<std::uint64_t> ApiKeyQuery::count(const DatabaseConnection& db, std::optional<std::int64_t> user_id,
                                         std::optional<std::int64_t> team_id, std::optional<bool> is_active) {
  pg::Params p;
  std::string cond = filter(p, user_id, team_id, is_active);
  // count(*) without GROUP BY returns one row even when nothing matches, so row 0 can be read
  // without checking rows().
  auto r = db.query("SELECT count(*) FROM api_keys WHERE " + cond, p);
  tl::expected<std::uint64_t, DbErr> out = 0;
  if (!r) out = tl::unexpected(r.error());
  else if (auto n = r->row(0).get<std::int64_t>(0); !n) out = tl::unexpected(n.error());
  else out = static_cast<std::uint64_t>(*n);
  return wrapped_then_logged(std::move(out));
}

}  // namespace seaorm_db::query::api_key
