#pragma once
// The routes of the search group, one module each; the group's router adds them in its
// order and tags them.
#include "server/openapi.hpp"

namespace server::routers::searches {

struct Route {
  Operation operation;
  Handler handler;
};

namespace search { Route route(); }     // POST "/search": knowledge documents only
namespace search_v1 { Route route(); }  // POST "/search/v1": knowledge bases, web or scholarly sources

}  // namespace server::routers::searches
