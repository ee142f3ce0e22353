#include "server/disk_full.hpp"

namespace server {

bool is_disk_full(const seaorm_db::DbErr& e) { return e.disk_full(); }

std::string disk_full_text(const std::string& holder) {
  return "The disk holding " + holder + " is full: nothing was stored; repeat the request once space is freed";
}

}  // namespace server
