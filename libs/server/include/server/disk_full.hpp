#pragma once
// A request whose data found no room on its disk: answered 507 with words that say whose
// disk is full, that nothing was stored and that the request can be repeated once space
// is freed.
#include <string>

namespace server {

// `holder`: a folder, or "the database".
std::string disk_full_text(const std::string& holder);

}  // namespace server
