#pragma once
// Small helpers shared by the named queries.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/log_err.hpp"
#include "seaorm_db/pool.hpp"

namespace seaorm_db::query {

template <class T>
using Result = tl::expected<T, DataBaseErr>;

// The driver's error is logged as it is, then wrapped.
template <class T>
Result<T> logged_then_wrapped(tl::expected<T, DbErr> r) {
  r = log_err(std::move(r));
  if (!r) return tl::unexpected(DataBaseErr(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// The driver's error is wrapped, then logged ("query db error: ...").
template <class T>
Result<T> wrapped_then_logged(tl::expected<T, DbErr> r) {
  if (!r) return log_err(Result<T>(tl::unexpected(DataBaseErr(r.error()))));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

inline tl::expected<void, DbErr> discard(tl::expected<pg::Result, DbErr> r) {
  if (!r) return tl::unexpected(r.error());
  return {};
}

// Offset of a page counted from 1; page 0 is read as page 1, and an offset past what
// the database can take saturates instead of wrapping.
inline std::int64_t page_offset(std::uint64_t page, std::uint64_t page_size) {
  std::uint64_t before = page > 0 ? page - 1 : 0;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (page_size != 0 && before > kMax / page_size) return INT64_MAX;
  return static_cast<std::int64_t>(before * page_size);
}

}  // namespace seaorm_db::query
