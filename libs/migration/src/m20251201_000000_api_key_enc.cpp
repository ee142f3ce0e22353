/*
 * Adds a text column api_key_enc to api_keys, nullable so that existing keys stay valid.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20251201_000000_api_key_enc() {
  using namespace build;
  return {"m20251201_000000_api_key_enc",
          {sql(R"SQL(ALTER TABLE "api_keys" ADD COLUMN "api_key_enc" text NULL)SQL")},
          {sql(R"SQL(ALTER TABLE "api_keys" DROP COLUMN "api_key_enc")SQL")}};
}

}  // namespace migration
