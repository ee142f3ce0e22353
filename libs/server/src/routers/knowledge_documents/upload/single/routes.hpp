#pragma once
// The single-document upload routes, for the knowledge-document route group.
#include <vector>

#include "server/openapi.hpp"

namespace server::routers::knowledge_documents::upload::single {

struct RouteSpec {
  Operation operation;
  Handler handler;
};

// POST "/upload" (multipart form) and POST "/upload/local" (JSON), in that order.
std::vector<RouteSpec> routes();

}  // namespace server::routers::knowledge_documents::upload::single
