/*
 * Words the refusal given when the disk under `holder` is full.
 */
#include "server/disk_full.hpp"

namespace server {

std::string disk_full_text(const std::string& holder) {
  return "The disk holding " + holder + " is full: nothing was stored; repeat the request once space is freed";
}

}  // namespace server
