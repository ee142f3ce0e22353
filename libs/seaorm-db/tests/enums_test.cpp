/*
 * Pins the texts each enum takes on in the database, in JSON, in diagnostics and in the OpenAPI
 * schema, and the exact error wording when a text matches no variant. Database and JSON spellings
 * are checked apart because they can differ for the same value.
 */
#include <gtest/gtest.h>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/pg/value.hpp"

using namespace seaorm_db::entities;
using nlohmann::json;

TEST(Enums, DatabaseAndJsonTexts) {
  EXPECT_EQ(to_db(Role::TeamManager), "TeamManager");
  EXPECT_EQ(json(Role::TeamManager), "team_manager");
  EXPECT_EQ(json(DocumentStatus::Completed), "completed");
  EXPECT_EQ(diagnostic_name(DocumentPurpose::LongDocQa), "LongDocQa");
  EXPECT_EQ(*from_db<Role>("SystemAdministrator"), Role::SystemAdministrator);
  // The database spelling of Role is the Pascal-case one, so the snake-case JSON text must be
  // refused here.
  EXPECT_EQ(from_db<Role>("system_administrator").error(), "unexpected value for Role enum: system_administrator");
  EXPECT_EQ(from_db<DocumentStatus>("Completed").error(), "unexpected value for DocumentStatus enum: Completed");
}

TEST(Enums, ReadingJson) {
  EXPECT_EQ(*from_json_value<DocumentStatus>(json("pending")), DocumentStatus::Pending);
  // A variant may also come as an object whose key is its name and whose value is null.
  EXPECT_EQ(*from_json_value<DocumentStatus>(json::parse(R"({"pending":null})")), DocumentStatus::Pending);
  EXPECT_EQ(from_json_value<DocumentStatus>(json("Pending")).error(),
            "unknown variant `Pending`, expected one of `pending`, `processing`, `completed`, `failed`");
  // With two variants the message joins them with "or"; the four of DocumentStatus are listed
  // after "one of".
  EXPECT_EQ(from_json_value<SessionCategory>(json("x")).error(), "unknown variant `x`, expected `chat` or `search`");
  EXPECT_FALSE(from_json_value<DocumentStatus>(json(3)).has_value());
}

TEST(Enums, ArrayColumnsAndOpenApi) {
  using V = seaorm_db::pg::Value<std::vector<DocumentPurpose>>;
  EXPECT_EQ(*V::read("{knowledge_qa,note}", false), (std::vector{DocumentPurpose::KnowledgeQa, DocumentPurpose::Note}));
  EXPECT_TRUE(V::read("{}", false)->empty());
  // One unknown element fails the whole array, and the error names that element.
  EXPECT_EQ(V::read("{note,memo}", false).error(), "unexpected value for DocumentPurpose enum: memo");
  EXPECT_EQ(seaorm_db::pg::cast_of<std::vector<DocumentPurpose>>(), "document_purpose[]");
  EXPECT_EQ(seaorm_db::pg::placeholder<DocumentStatus>(3), "CAST($3 AS document_status)");
  auto schema = openapi_schema<DocumentType>();
  EXPECT_EQ(schema["enum"].size(), 9u);
  EXPECT_EQ(schema["enum"].front(), "text");
  EXPECT_EQ(schema["enum"].back(), "csv");
}
