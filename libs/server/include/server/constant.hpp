#pragma once
// Access level that the access checks of the route groups hand to their handlers.
#include <string_view>

namespace server::constant {

enum class Permission { ReadWrite, ReadOnly, None };

// The value's name ("ReadWrite", "ReadOnly", "None").
std::string_view debug_text(Permission p);

}  // namespace server::constant

namespace server {
using constant::Permission;
}
