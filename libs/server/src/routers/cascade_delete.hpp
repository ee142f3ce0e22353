#pragma once
// Deleting a row whose cascade takes knowledge bases along (a user, a team) together with
// those knowledge bases' vector points.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"

namespace server::routers {

// In one transaction: reads the candidate knowledge bases (`candidates_sql`, id as $1,
// selecting "id"), runs the `delete_sqls` in order (id as $1), then deletes the points of every
// candidate the cascade removed before committing. A failure on either side rolls back,
// so rows and points stay as they were. After the commit the running jobs of the
// documents gone are asked to stop and the files stored for them removed. The error is
// the failing step's text.
tl::expected<void, std::string> delete_with_points(const seaorm_db::DatabaseConnection& db,
                                                   const std::string& candidates_sql,
                                                   const std::vector<std::string>& delete_sqls,
                                                   std::int64_t id);

}  // namespace server::routers
