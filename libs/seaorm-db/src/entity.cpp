/*
 * Quotes an SQL identifier, doubling inner quotes: a"b becomes "a""b".
 */
#include "seaorm_db/entity.hpp"

namespace seaorm_db {

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace seaorm_db
