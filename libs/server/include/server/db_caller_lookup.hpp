#pragma once
// The caller look-ups over the database's named queries. The queries block, so they run
// on a small pool of their own threads while the request's coroutine waits.
#include <cstddef>
#include <memory>
#include <string>

#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"

namespace server {

class DbCallerLookup : public middlewares::auth::CallerLookup {
 public:
  // `api_key_secret` is the secret the stored key digests were made with.
  DbCallerLookup(seaorm_db::DatabaseConnection db, std::string api_key_secret, std::size_t threads = 4);
  ~DbCallerLookup() override;

  asio::awaitable<tl::expected<std::optional<std::int64_t>, std::string>> user_id_by_name(std::string name) override;
  asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, std::string>> check_api_key(
      std::string key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
