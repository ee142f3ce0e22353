// The knowledge-base reply records: every key present in its order, ids as text, and
// times in UTC with "Z" and a fraction only as long as it needs to be.
#include <chrono>

#include <gtest/gtest.h>

#include "server/response.hpp"
#include "server/routers/knowledge_base/types.hpp"

namespace {

using namespace server::routers::knowledge_bases::types;
using namespace std::chrono;

seaorm_db::Timestamp at(nanoseconds since_second, std::int32_t offset = 0) {
  // 2025-06-01T08:15:30Z
  return seaorm_db::Timestamp{sys_time<nanoseconds>(seconds(1748765730)) + since_second, offset};
}

TEST(KbTypes, ResponseWritesTwelveKeysInOrder) {
  CreateKnowledgeBaseResponse r;
  r.id = "42";
  r.team_id = "+7";
  r.name = "Papers";
  r.created_by_user_id = "3";
  r.created_at = at(nanoseconds(0), 3600);
  EXPECT_EQ(r.to_string(),
            R"({"id":"42","team_id":"+7","root_id":null,"parent_id":null,"name":"Papers","description":null,)"
            R"("purpose":"knowledge_qa","is_active":true,"is_folder":false,"created_by_user_id":"3",)"
            R"("created_at":"2025-06-01T08:15:30Z","updated_at":null})");
  EXPECT_EQ(server::response::payload_json_text(DeleteKnowledgeBaseResponse{}), R"({"deleted":0,"not_found":[]})");
}

TEST(KbTypes, FractionDigits) {
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {nanoseconds(0), "2025-06-01T08:15:30Z"},
      {milliseconds(120), "2025-06-01T08:15:30.120Z"},
      {microseconds(123456), "2025-06-01T08:15:30.123456Z"},
      {microseconds(120) + nanoseconds(5), "2025-06-01T08:15:30.000120005Z"},
  };
  for (const auto& [fraction, text] : cases) {
    CreateKnowledgeBaseResponse r;
    r.updated_at = at(fraction);
    nlohmann::ordered_json j = r;
    EXPECT_EQ(j["updated_at"], text);
  }
}

}  // namespace
