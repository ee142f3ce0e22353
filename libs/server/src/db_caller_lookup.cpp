/*
 * Looks up a caller in the database by user name or by API key. Each query runs through the
 * blocking pool while the coroutine waits, and a database error becomes a lookup error with an
 * HTTP status.
 */
#include "server/db_caller_lookup.hpp"

#include "blocking/pool.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "seaorm_db/query/users.hpp"
#include "server/disk_full.hpp"

namespace server {

using middlewares::auth::LookupError;

namespace {

// A full disk is tested first and gets its own status and text; other errors keep their display
// text, with the status refined when database details exist.
LookupError lookup_error(const seaorm_db::DataBaseErr& e) {
  if (e.db() && e.db()->disk_full()) return {http::status::insufficient_storage, disk_full_text("the database")};
  LookupError failed = LookupError::database(e.display());
  if (e.db()) failed.status = response::database_status(*e.db());
  return failed;
}

}  // namespace

DbCallerLookup::DbCallerLookup(seaorm_db::DatabaseConnection db, std::string api_key_secret)
    : db_(std::move(db)), secret_(std::move(api_key_secret)) {}

asio::awaitable<tl::expected<std::optional<std::int64_t>, LookupError>> DbCallerLookup::user_id_by_name(
    std::string name) {
  // Capturing by reference works because the coroutine frame keeps `name` until the awaited run
  // ends.
  auto work = [this, &name] { return seaorm_db::query::users::UserQuery::select_by_name(db_, name); };
  auto row = co_await blocking::run(work);
  if (!row) co_return tl::unexpected(lookup_error(row.error()));
  // An unknown name is an empty success, not an error.
  if (!*row) co_return std::nullopt;
  co_return (*row)->id;
}

asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, LookupError>> DbCallerLookup::check_api_key(
    std::string key) {
  auto work = [this, &key] { return seaorm_db::query::api_key::ApiKeyQuery::check_api_key(db_, secret_, key); };
  auto owner = co_await blocking::run(work);
  if (!owner) co_return tl::unexpected(lookup_error(owner.error()));
  co_return *owner;
}

}  // namespace server
