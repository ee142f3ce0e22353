#pragma once
// The routes of the team group, one module each; the group's router adds them in its
// order and tags them "Teams".
#include "server/http.hpp"
#include "server/openapi.hpp"

namespace server::routers::teams {

struct Route {
  Operation operation;
  Handler handler;
};

namespace get {
Route route();
}  // namespace get
namespace update {
Route route();
}  // namespace update
namespace delete_ {
Route route();
}  // namespace delete_
namespace list {
Route route();
}  // namespace list
namespace new_ {
Route route();
}  // namespace new_
namespace invite_user {
Route route();
}  // namespace invite_user
namespace remove_user {
Route route();
}  // namespace remove_user
namespace members {
Route route();
}  // namespace members

}  // namespace server::routers::teams
