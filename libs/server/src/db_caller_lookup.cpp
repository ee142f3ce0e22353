#include "server/db_caller_lookup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "seaorm_db/query/api_key.hpp"
#include "seaorm_db/query/users.hpp"

namespace server {

struct DbCallerLookup::Impl {
  seaorm_db::DatabaseConnection db;
  std::string secret;
  asio::thread_pool pool;

  Impl(seaorm_db::DatabaseConnection d, std::string s, std::size_t threads)
      : db(std::move(d)), secret(std::move(s)), pool(threads) {}

  // Runs a blocking query on the pool and resumes the caller on its own executor.
  // `work` is taken by reference: the caller keeps it in its frame while it waits (g++ 12
  // destroys lambda temporaries of a co_await expression twice).
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking(const F& work) {
    using R = std::invoke_result_t<F>;
    auto run = [&work]() -> asio::awaitable<std::optional<R>> { co_return work(); };
    auto out = co_await asio::co_spawn(pool, run, asio::use_awaitable);
    co_return std::move(*out);
  }
};

DbCallerLookup::DbCallerLookup(seaorm_db::DatabaseConnection db, std::string api_key_secret, std::size_t threads)
    : impl_(std::make_unique<Impl>(std::move(db), std::move(api_key_secret), threads)) {}

DbCallerLookup::~DbCallerLookup() { impl_->pool.join(); }

asio::awaitable<tl::expected<std::optional<std::int64_t>, std::string>> DbCallerLookup::user_id_by_name(
    std::string name) {
  auto* impl = impl_.get();
  const auto work = [impl, &name] { return seaorm_db::query::users::UserQuery::select_by_name(impl->db, name); };
  auto row = co_await impl->blocking(work);
  if (!row) co_return tl::unexpected(row.error().display());
  if (!*row) co_return std::nullopt;
  co_return (*row)->id;
}

asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, std::string>> DbCallerLookup::check_api_key(
    std::string key) {
  auto* impl = impl_.get();
  const auto work = [impl, &key] {
    return seaorm_db::query::api_key::ApiKeyQuery::check_api_key(impl->db, impl->secret, key);
  };
  auto owner = co_await impl->blocking(work);
  if (!owner) co_return tl::unexpected(owner.error().display());
  co_return *owner;
}

}  // namespace server
