#pragma once
// Cross-origin rules: any origin, method and request header. Every OPTIONS request is
// answered here (200, empty body) and never reaches the layers inside.
#include "server/http.hpp"

namespace server::middlewares::cors {

Middleware cors_layer();

}  // namespace server::middlewares::cors
