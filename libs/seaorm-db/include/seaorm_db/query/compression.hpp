#pragma once
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query {

// For the rest of the caller's transaction, large values it writes are compressed with
// lz4 where the server offers it: a few times faster than the default for about the
// same size, which counts for values of many kilobytes such as a parsed paper. A server
// without it goes on as before. Stored values keep their compression, and the server
// reads either.
Result<void> compress_with_lz4(Session& tx);

}  // namespace seaorm_db::query
