#pragma once
// The knowledge-document route group's own pieces: the permission check the routes run
// on documents named by id, and the routes, one module each.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/permission.hpp"
#include "server/constant.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"
#include "server/response.hpp"

namespace server::routers::knowledge_documents {

// What the caller may do with all the listed documents (ids as decimal text, as received):
// full access for a system administrator and on the local desktop; otherwise the weakest
// permission over the listed documents that exist, None when none exists or when an id
// is not a decimal 64-bit integer. Blocking; the error is a 500.
tl::expected<Permission, RespError> check_document_permission(const seaorm_db::DatabaseConnection& db,
                                                              const AuthenticatedUser& user,
                                                              const std::vector<std::string>& doc_ids);

// The caller as the access rule sees it: full access on the local desktop.
seaorm_db::query::permission::Caller access_caller(const AuthenticatedUser& user);

namespace select {
Route route();
}  // namespace select
namespace content {
Route route();
}  // namespace content
namespace page {
Route route();
}  // namespace page
namespace chunk {
Route chunk_route();
Route list_route();
}  // namespace chunk
namespace doc_name_list {
Route route();
}  // namespace doc_name_list
namespace update_content {
Route route();
}  // namespace update_content
namespace delete_ {
Route route();
}  // namespace delete_
namespace detail {
Route route();
}  // namespace detail
namespace update_detail {
Route route();
}  // namespace update_detail

namespace detail {
// The details of one document for the caller; the reply of "/info/{id}" and of a detail
// update. Blocking.
response::HandlerResult<nlohmann::ordered_json> details(const seaorm_db::DatabaseConnection& db,
                                                        const AuthenticatedUser& user, const std::string& id_text);
}  // namespace detail

}  // namespace server::routers::knowledge_documents
