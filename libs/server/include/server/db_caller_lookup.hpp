#pragma once
// The caller look-ups over the database's named queries. The queries block, so they run
// on the process's blocking pool while the request's coroutine waits.
#include <string>

#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"

namespace server {

class DbCallerLookup : public middlewares::auth::CallerLookup {
 public:
  // `api_key_secret` is the secret the stored key digests were made with.
  DbCallerLookup(seaorm_db::DatabaseConnection db, std::string api_key_secret);

  // A database whose disk is full is answered 507 naming it, as the writes of a request
  // are; any other failure 500 with the database's error.
  asio::awaitable<tl::expected<std::optional<std::int64_t>, middlewares::auth::LookupError>> user_id_by_name(
      std::string name) override;
  asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, middlewares::auth::LookupError>>
  check_api_key(std::string key) override;

 private:
  seaorm_db::DatabaseConnection db_;
  std::string secret_;
};

}  // namespace server
