#pragma once
// The single-document upload routes, for the knowledge-document route group.
#include <vector>

#include "server/openapi.hpp"

namespace server::routers::knowledge_documents::upload::single {

// POST "/upload" (multipart form) and POST "/upload/local" (JSON), in that order.
std::vector<Route> routes();

}  // namespace server::routers::knowledge_documents::upload::single
