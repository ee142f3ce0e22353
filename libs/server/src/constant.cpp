/*
 * Gives the name of a permission as text; a value outside the enumerators reads as "None".
 */
#include "server/constant.hpp"

namespace server::constant {

std::string_view debug_text(Permission p) {
  switch (p) {
    case Permission::ReadWrite: return "ReadWrite";
    case Permission::ReadOnly: return "ReadOnly";
    case Permission::None: return "None";
    case Permission::NotFound: return "NotFound";
  }
  return "None";
}

}  // namespace server::constant
