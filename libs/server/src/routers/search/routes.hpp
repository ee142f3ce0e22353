#pragma once
// The routes of the search group, one module each; the group's router adds them in its
// order and tags them.
#include "server/openapi.hpp"

namespace server::routers::searches {

struct Route {
  Operation operation;
  Handler handler;
};

namespace search {
Route route();
}  // namespace search
namespace search_v1 {
Route route();
}  // namespace search_v1

}  // namespace server::routers::searches
