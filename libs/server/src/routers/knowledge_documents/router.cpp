#include "server/routers.hpp"
#include "upload/single/routes.hpp"

namespace server::routers {

ApiRouter knowledge_documents_router() {
  ApiRouter group;
  for (auto& r : knowledge_documents::upload::single::routes()) {
    r.operation.operation["tags"] = OpenApiJson::array({"KnowledgeDocument"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
