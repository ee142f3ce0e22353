/*
 * Builds the router for the knowledge-document group: it collects the routes in a fixed order,
 * tags their operations and registers them one by one.
 */
#include "documents.hpp"
#include "server/routers.hpp"
#include "upload/batch/routes.hpp"
#include "upload/single/routes.hpp"

namespace server::routers {

ApiRouter knowledge_documents_router() {
  namespace kd = knowledge_documents;
  std::vector<Route> table;
  // The uploads come first (local, multipart, batch), then the routes acting on stored documents.
  auto uploads = kd::upload::single::routes();
  // Taken in reverse to get the order stated above, so this relies on routes() returning at least
  // two entries in its present order.
  table.push_back(uploads[1]);
  table.push_back(uploads[0]);
  table.push_back(kd::upload::batch::route());
  table.push_back(kd::content::route());
  table.push_back(kd::page::route());
  table.push_back(kd::delete_::route());
  table.push_back(kd::detail::route());
  table.push_back(kd::select::route());
  table.push_back(kd::update_content::route());
  table.push_back(kd::update_detail::route());
  table.push_back(kd::chunk::chunk_route());
  table.push_back(kd::chunk::list_route());
  table.push_back(kd::doc_name_list::route());
  ApiRouter group;
  for (auto& r : table) {
    // Set before registration, since routes() is handed the operation on the next line. The
    // assignment replaces any tags a route brought along, so the group's tag is decided here
    // alone.
    r.operation.operation["tags"] = OpenApiJson::array({"KnowledgeDocument"});
    // The handler is moved out of the table, which is not used again after this loop.
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
