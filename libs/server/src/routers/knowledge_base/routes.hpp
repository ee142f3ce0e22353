#pragma once
// The routes of the knowledge-base group, one module each; the group's router adds them
// in its order and tags them.
#include "server/openapi.hpp"

namespace server::routers::knowledge_bases {

namespace update {
Route route();
}  // namespace update
namespace delete_ {
Route route();
}  // namespace delete_
namespace get {
Route route();
}  // namespace get
namespace new_ {
Route route();
}  // namespace new_
namespace get_list {
Route route();
}  // namespace get_list
namespace delete_batch {
Route route();
}  // namespace delete_batch

}  // namespace server::routers::knowledge_bases
