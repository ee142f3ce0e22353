#include "server/routers.hpp"

namespace server::routers {

// No routes yet; the group's handlers replace this file.
ApiRouter note_router() { return ApiRouter(); }

}  // namespace server::routers
