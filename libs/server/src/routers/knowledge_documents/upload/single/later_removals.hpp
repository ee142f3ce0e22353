#pragma once
// The removal of refused uploads' rows that the database did not let go within the
// upload's attempts (see server/refused_uploads.hpp).
#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"

namespace server::routers::knowledge_documents::upload::single {

// The refused upload's own row, deleted with what the deletion of a document takes. Blocking.
tl::expected<void, seaorm_db::DbErr> remove_row(const seaorm_db::DatabaseConnection& db, std::int64_t id);

// Row `id` is to be removed once the database takes it, by this run or the next. Blocking.
void remember(std::int64_t id);

// The rows remembered are removed by a pass running on `executor`, unless one runs.
void remove_later(const boost::asio::any_io_executor& executor, const seaorm_db::DatabaseConnection& db);

}  // namespace server::routers::knowledge_documents::upload::single
