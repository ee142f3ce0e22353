#pragma once
// Access level that the access checks of the route groups hand to their handlers.
#include <string_view>

namespace server::constant {

// NotFound: the row the check was asked about does not exist.
enum class Permission { ReadWrite, ReadOnly, None, NotFound };

// The value's name ("ReadWrite", "ReadOnly", "None", "NotFound").
std::string_view debug_text(Permission p);

}  // namespace server::constant

namespace server {
using constant::Permission;
}
