#pragma once
// POST "/upload/batch": many titled texts into one knowledge base, in runs of 50.
#include "server/openapi.hpp"

namespace server::routers::knowledge_documents::upload::batch {

Route route();

}  // namespace server::routers::knowledge_documents::upload::batch
