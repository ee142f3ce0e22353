#pragma once
// What a schema migration is made of: a name and two lists of steps, each step run on the
// migration's session. Kept apart from the connection and value headers so that the
// many small migration files compile without them.
#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"

namespace seaorm_db::migrator {

class SchemaManager;

using Step = std::function<tl::expected<void, DbErr>(SchemaManager&)>;

struct Migration {
  std::string name;
  std::vector<Step> up;
  std::vector<Step> down;
};

// A step that sends one SQL text as written.
Step sql(std::string text);

}  // namespace seaorm_db::migrator
