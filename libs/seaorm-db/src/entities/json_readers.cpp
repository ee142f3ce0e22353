// The row records that are read from JSON, each by the one record reader.
#include "seaorm_db/entities/chat_messages.hpp"
#include "seaorm_db/entities/notes.hpp"
#include "seaorm_db/entities/roles_permissions.hpp"
#include "seaorm_db/entities/teams.hpp"
#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/json_record.hpp"

#define SEAORM_DB_JSON_READER(TABLE) \
  tl::expected<entities::TABLE::Model, std::string> entities::TABLE::from_json( \
      const ::utils::strict_json::Value& value) { \
    return json_record::read_record<Entity>(value); \
  }

namespace seaorm_db {

SEAORM_DB_JSON_READER(chat_messages)
SEAORM_DB_JSON_READER(users)
SEAORM_DB_JSON_READER(teams)
SEAORM_DB_JSON_READER(notes)
SEAORM_DB_JSON_READER(roles_permissions)

}  // namespace seaorm_db
