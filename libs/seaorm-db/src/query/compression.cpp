#include "seaorm_db/query/compression.hpp"

#include <atomic>

namespace seaorm_db::query {

Result<void> compress_with_lz4(Session& tx) {
  // Whether the server offers it is read from its settings once per process (reading
  // them costs milliseconds): an unknown value would fail the caller's transaction.
  enum Offered { kUnknown, kYes, kNo };
  static std::atomic<Offered> offered{kUnknown};
  if (offered == kUnknown) {
    auto r = logged_then_wrapped(
        tx.query("SELECT 'lz4' = ANY(enumvals) FROM pg_settings WHERE name = 'default_toast_compression'"));
    if (!r) return tl::unexpected(r.error());
    offered = r->rows() == 1 && std::string_view(r->cell(0, 0)) == "t" ? kYes : kNo;
  }
  if (offered == kNo) return {};
  return logged_then_wrapped(tx.execute("SET LOCAL default_toast_compression = lz4"));
}

}  // namespace seaorm_db::query
