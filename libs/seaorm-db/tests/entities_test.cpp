// Entity records against the real schema: inserts leave unset columns to the defaults,
// updates write only set slots, and each record has its JSON form.
#include <gtest/gtest.h>

#include <functional>

#include "seaorm_db/entities/api_keys.hpp"
#include "seaorm_db/entities/chat_llm_completions.hpp"
#include "seaorm_db/entities/chat_messages.hpp"
#include "seaorm_db/entities/chat_sessions.hpp"
#include "seaorm_db/entities/chat_tool_calls.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "seaorm_db/entities/knowledge_chunks.hpp"
#include "seaorm_db/entities/knowledge_document_history.hpp"
#include "seaorm_db/entities/knowledge_document_notes.hpp"
#include "seaorm_db/entities/knowledge_document_outlines.hpp"
#include "seaorm_db/entities/knowledge_document_pages.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/entities/note_chunk.hpp"
#include "seaorm_db/entities/note_mapping.hpp"
#include "seaorm_db/entities/notes.hpp"
#include "seaorm_db/entities/pipeline_jobs.hpp"
#include "seaorm_db/entities/roles_permissions.hpp"
#include "seaorm_db/entities/team_users.hpp"
#include "seaorm_db/entities/teams.hpp"
#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/entities/vector_info.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "seaorm_db/query/chat/message.hpp"
#include "seeded_db.hpp"
#include "utils/strict_json.hpp"

using namespace seaorm_db;
using namespace seaorm_db::entities;
using J = nlohmann::ordered_json;

class Entities : public SeededDb {};

TEST_F(Entities, InsertLeavesUnsetColumnsToDefaultsAndUpdateWritesSetSlots) {
  knowledge_base::ActiveModel a;
  a.team_id = 10;
  a.name = "fresh";
  a.created_by_user_id = 3;
  a.hash = "fresh-hash";
  auto kb = knowledge_base::Ops::insert(*db_, a);
  ASSERT_TRUE(kb.has_value()) << kb.error().display();
  EXPECT_GE(kb->id, 100000);
  EXPECT_EQ(kb->purpose, DocumentPurpose::KnowledgeQa);
  EXPECT_TRUE(kb->is_active);
  EXPECT_FALSE(kb->is_folder);
  EXPECT_FALSE(kb->parent_id.has_value());

  auto b = knowledge_base::Ops::to_active(*kb);
  b.purpose = DocumentPurpose::LongDocQa;
  b.name = "renamed";
  auto updated = knowledge_base::Ops::save(*db_, b);
  ASSERT_TRUE(updated.has_value()) << updated.error().display();
  EXPECT_EQ(updated->purpose, DocumentPurpose::LongDocQa);
  EXPECT_EQ(updated->name, "renamed");
  EXPECT_EQ(updated->hash, "fresh-hash");
  EXPECT_GT(updated->updated_at, kb->updated_at);  // the trigger moved it

  knowledge_documents::ActiveModel d;
  d.knowledge_base_id = kb->id;
  d.title = "t";
  d.source_type = DocumentSource::FileUpload;
  d.doc_type = DocumentType::Pdf;
  d.purposes = std::vector{DocumentPurpose::Note, DocumentPurpose::KnowledgeQa};
  d.splitter_name = "s";
  d.created_by_user_id = 3;
  auto doc = knowledge_documents::Ops::insert(*db_, d);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(doc->status, DocumentStatus::Pending);
  EXPECT_EQ(doc->purposes, (std::vector{DocumentPurpose::Note, DocumentPurpose::KnowledgeQa}));
  EXPECT_EQ(doc->content, std::optional<std::string>(""));
  EXPECT_FALSE(doc->tags.has_value());
  EXPECT_EQ(doc->metadata, J::object());
}

TEST_F(Entities, SaveInsertsThenUpdatesMessages) {
  chat_sessions::ActiveModel s;
  s.team_id = 10;
  s.created_by_user_id = 2;
  s.category = SessionCategory::Search;
  auto session = chat_sessions::Ops::insert(*db_, s);
  ASSERT_TRUE(session.has_value()) << session.error().display();
  auto sj = chat_sessions::Ops::to_json(*session);
  EXPECT_EQ(sj["title"], nullptr);
  EXPECT_EQ(sj["doc_id"], nullptr);
  EXPECT_EQ(sj["category"], "search");

  chat_messages::ActiveModel m;
  m.session_id = session->id;
  m.sender_type = MessageSenderType::Assistant;
  m.content = "hello";
  m.context_id = std::optional<std::string>("ctx");
  auto first = chat_messages::Ops::save(*db_, m);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(first->status, MessageStatus::Started);
  auto again = chat_messages::Ops::to_active(*first);
  again.status = MessageStatus::Completed;
  auto second = chat_messages::Ops::save(*db_, again);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->status, MessageStatus::Completed);
  EXPECT_TRUE(chat_messages::Ops::save(*db_, m).has_value());  // same context id twice is fine

  chat_llm_completions::ActiveModel c;
  c.message_id = first->id;
  c.model_name = "m";
  c.model_parameters = J::object();
  c.prompt_messages = J::array();
  c.prompt_tokens = std::optional<std::int32_t>(1200);
  auto comp = chat_llm_completions::Ops::insert(*db_, c);
  ASSERT_TRUE(comp.has_value()) << comp.error().display();
  auto cj = chat_llm_completions::to_json(*comp);
  EXPECT_EQ(cj["id"], std::to_string(comp->id));
  EXPECT_EQ(cj["message_id"], std::to_string(first->id));
  EXPECT_EQ(cj["prompt_tokens"], "1200");
  EXPECT_EQ(cj["completion_tokens"], nullptr);
  EXPECT_EQ(chat_messages::Ops::to_json(*first)["id"], first->id);

  chat_messages::ActiveModel missing = chat_messages::Ops::to_active(*first);
  missing.id.value = 987654321;
  missing.content = "x";
  EXPECT_FALSE(chat_messages::Ops::update(*db_, missing).has_value());

  pg::Params p;
  auto removed = chat_sessions::Ops::delete_where(*db_, "id = " + p.add(session->id), p);
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ(removed->at(0).category, SessionCategory::Search);
  EXPECT_EQ(one("SELECT count(*) FROM chat_llm_completions WHERE message_id = " + std::to_string(first->id)), "0");
}

TEST_F(Entities, JsonFormsOfRows) {
  auto notes_rows = notes::Ops::select(*db_, "id = 9223372036854775000", {});
  ASSERT_TRUE(notes_rows.has_value()) << notes_rows.error().display();
  auto nj = notes::Ops::to_json(notes_rows->at(0));
  std::vector<std::string> keys;
  for (auto& [k, v] : nj.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "team_id", "title", "content", "metadata", "tags",
                                            "created_by_user_id", "source_id", "created_at", "updated_at",
                                            "source_content", "color", "parent_id"}));
  EXPECT_NE(nj.dump().find("\"id\":9223372036854775000"), std::string::npos);  // exact, unquoted
  EXPECT_EQ(nj["tags"], nullptr);
  EXPECT_EQ(nj["metadata"], J::parse(R"({"n": true})"));
  EXPECT_EQ(nj["created_at"].get<std::string>().back(), 'Z');

  auto mapping = note_mapping::Ops::select(*db_, "id = 60", {});
  ASSERT_TRUE(mapping.has_value());
  auto mj = note_mapping::Ops::to_json(mapping->at(0));
  EXPECT_EQ(mj["note_type"], "general");
  EXPECT_EQ(mj["source_id"], nullptr);

  auto chunks = knowledge_chunks::Ops::select(*db_, "document_id = 1000", {}, "ORDER BY id");
  ASSERT_TRUE(chunks.has_value());
  EXPECT_EQ(knowledge_chunks::Ops::to_json(chunks->at(0))["page_no"], J::parse("[3,4]"));
  EXPECT_EQ(knowledge_chunks::Ops::to_json(chunks->at(1))["page_no"], nullptr);
  EXPECT_EQ(knowledge_chunks::Ops::to_json(chunks->at(1))["metadata"], nullptr);

  auto docs = knowledge_documents::Ops::select(*db_, "id IN (1000, 1001)", {}, "ORDER BY id");
  ASSERT_TRUE(docs.has_value());
  EXPECT_EQ(docs->at(0).purposes, (std::vector{DocumentPurpose::Note, DocumentPurpose::KnowledgeQa}));
  EXPECT_EQ(docs->at(0).file_size, std::optional<std::int64_t>(5000000000));
  EXPECT_EQ(docs->at(0).created_at.to_rfc3339(), "2025-04-07T01:10:08.123Z");
  EXPECT_EQ(docs->at(1).tags, std::optional<std::vector<std::string>>(std::vector<std::string>{}));

  auto kb = knowledge_base::Ops::select(*db_, "id = 101", {});
  ASSERT_TRUE(kb.has_value());
  auto text = knowledge_base::debug_text(kb->at(0));
  EXPECT_EQ(text.substr(0, 60), "Model { id: 101, team_id: 10, parent_id: Some(100), name: \"s");
  EXPECT_NE(text.find("created_at: 2025-01-01T00:00:01+00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("purpose: KnowledgeQa, root_id: Some(100)"), std::string::npos) << text;
  EXPECT_NE(text.find("description: None"), std::string::npos);

  auto memberships = team_users::Ops::select(*db_, "team_id = 10 AND user_id = 4", {});
  ASSERT_TRUE(memberships.has_value());
  EXPECT_EQ(memberships->at(0).roles, std::vector{Role::Collaborator});
}

TEST_F(Entities, BulkInsertIsOneStatementWhateverTheRowCount) {
  // Far more rows than one-parameter-per-value statements could carry (65,535 parameters).
  std::vector<knowledge_document_history::ActiveModel> rows(20000);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].document_id = 1000;
    rows[i].status = i % 2 ? DocumentStatus::Completed : DocumentStatus::Failed;
    rows[i].status_message =
        std::optional<std::string>(i == 0 ? std::nullopt : std::optional<std::string>("m" + std::to_string(i)));
    rows[i].metadata = J{{"i", i}};
  }
  auto stored = knowledge_document_history::Ops::insert_many(*db_, rows);
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  ASSERT_EQ(stored->size(), 20000u);
  EXPECT_EQ(stored->at(0).status, DocumentStatus::Failed);
  EXPECT_FALSE(stored->at(0).status_message.has_value());
  EXPECT_EQ(stored->at(19999).metadata["i"], 19999);
  EXPECT_LT(stored->at(0).id, stored->at(1).id);

  std::vector<knowledge_documents::ActiveModel> docs(2);
  for (auto& d : docs) {
    d.knowledge_base_id = 200;
    d.title = "bulk";
    d.source_type = DocumentSource::ApiInput;
    d.doc_type = DocumentType::Text;
    d.splitter_name = "s";
    d.created_by_user_id = 2;
    d.purposes = std::vector{DocumentPurpose::Analysis};
    d.tags = std::optional<std::vector<std::string>>(std::vector<std::string>{"x", "y,z"});
  }
  auto inserted = knowledge_documents::Ops::insert_many(*db_, docs);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
  EXPECT_EQ(inserted->at(1).tags, (std::optional<std::vector<std::string>>(std::vector<std::string>{"x", "y,z"})));
  EXPECT_EQ(inserted->at(1).purposes, std::vector{DocumentPurpose::Analysis});
  docs[1].hash_md5 = std::optional<std::string>("other slots");
  EXPECT_FALSE(knowledge_documents::Ops::insert_many(*db_, docs).has_value());
  ASSERT_TRUE(db_->execute("DELETE FROM knowledge_documents WHERE title = 'bulk';"
                           "DELETE FROM knowledge_document_history WHERE document_id = 1000")
                  .has_value());
}

TEST_F(Entities, TimesComeBackInUtcWhateverTheServerZone) {
  auto url = test_support::PgCluster::shared().create_database();
  auto admin = DatabaseConnection::open(url);
  ASSERT_TRUE(admin.has_value());
  // The server's own zone for this database is +08:00; sessions still read UTC.
  ASSERT_TRUE(admin->execute("ALTER DATABASE \"" + url.substr(url.rfind('/') + 1) + "\" SET TimeZone = 'Asia/Shanghai'")
                  .has_value());
  auto db = DatabaseConnection::open(url);
  ASSERT_TRUE(db.has_value());
  auto r = db->query("SELECT '2025-03-04 18:30:00+08'::timestamptz");
  ASSERT_TRUE(r.has_value());
  auto t = r->row(0).get<Timestamp>(0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->to_rfc3339(), "2025-03-04T10:30:00Z");
}

TEST_F(Entities, EnumLabelsOutsideTheTypeFailTheRead) {
  auto r = db_->query(
      "SELECT 1::bigint AS user_id, 2::bigint AS team_id, '{TeamManager,Owner}'::text[] AS roles, true AS is_active,"
      " now() AS joined_at, now() AS created_at, now() AS updated_at");
  ASSERT_TRUE(r.has_value());
  auto m = team_users::Ops::from_row(r->row(0));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(DataBaseErr(m.error()).display(), "query db error: Type Error: unexpected value for Role enum: Owner");
  auto n = db_->query("SELECT NULL::bigint AS id");
  auto u = users::Ops::from_row(n->row(0));
  EXPECT_EQ(u.error().message, "A null value was encountered while decoding \"id\"");
}

namespace {

utils::strict_json::Value strict(const std::string& text) {
  auto v = utils::strict_json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : utils::strict_json::Value();
}

}  // namespace

// A message row is read from its stored text: extra members are skipped, a column given
// twice is refused, and the history container takes one list of rows.
TEST(ChatMessagesJson, ReadingRecordsAndTrees) {
  const std::string full = R"({"id": 42, "session_id": 1, "sender_type": "tool", "content": "c", "status": "completed",
      "metadata": null, "created_at": "2025-01-01T00:00:00Z", "updated_at": "2025-01-01T00:00:00.5Z", "is_answer": false,
      "run_id": "extra"})";
  auto m = chat_messages::from_json(strict(full));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->id, 42);
  EXPECT_TRUE(m->metadata.is_null());
  EXPECT_FALSE(m->parent_id.has_value());

  const struct {
    const char* patch;
    const char* error;
  } cases[] = {
      {R"([{"op": "remove", "path": "/metadata"}])", "missing field `metadata`"},
      {R"([{"op": "replace", "path": "/id", "value": "42"}])", "id: invalid type: string \"42\", expected i64"},
      {R"([{"op": "replace", "path": "/is_answer", "value": 0}])",
       "is_answer: invalid type: integer `0`, expected a boolean"},
      {R"([{"op": "replace", "path": "/status", "value": "Done"}])",
       "status: unknown variant `Done`, expected one of `started`, `completed`, `failed`, `cancelled`"},
      {R"([{"op": "replace", "path": "/created_at", "value": "yesterday"}])",
       "created_at: invalid value: string \"yesterday\", expected an RFC 3339 date and time"},
  };
  for (const auto& c : cases) {
    auto j = nlohmann::json::parse(full).patch(nlohmann::json::parse(c.patch));
    auto r = chat_messages::from_json(strict(j.dump()));
    ASSERT_FALSE(r.has_value()) << c.patch;
    EXPECT_EQ(r.error(), c.error);
  }
  // The stored text may repeat a member: the strict reader refuses it where a plain one
  // would keep the last value.
  const std::string repeated = R"({"id": 42, "session_id": 1, "id": 43})";
  EXPECT_EQ(chat_messages::from_json(strict(repeated)).error(), "duplicate field `id`");

  using query::chat::message::ChatMsgTree;
  const std::string events = "[" + full + "]";
  const struct {
    std::string text;
    std::size_t events;  // read: the number of events
    std::string error;   // else
  } trees[] = {
      {R"({"events": [], "x": 1})", 0, ""},
      {"[" + events + "]", 1, ""},
      {R"({"events": )" + events + "}", 1, ""},
      {"{}", 0, "missing field `events` at line 1 column 2"},
      {"[]", 0, "invalid length 0, expected struct ChatMsgTree with 1 element at line 1 column 2"},
      {R"({"events": [], "events": []})", 0, "duplicate field `events` at line 1 column 23"},
      {R"({"events": [{"id": 1, "id": 2}]})", 0, "duplicate field `id` at line 1 column 26"},
      {R"({"events": {}})", 0, "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"events": [{"id": "1"}]})", 0, "invalid type: string \"1\", expected i64 at line 1 column 22"},
      {R"({"events": [{"id": 1}]})", 0, "missing field `session_id` at line 1 column 21"},
  };
  for (const auto& t : trees) {
    auto tree = ChatMsgTree::from_text(t.text);
    if (t.error.empty()) {
      ASSERT_TRUE(tree.has_value()) << t.text << ": " << tree.error();
      EXPECT_EQ(tree->events.size(), t.events) << t.text;
    } else {
      ASSERT_FALSE(tree.has_value()) << t.text;
      EXPECT_EQ(tree.error(), t.error) << t.text;
    }
  }
  EXPECT_EQ(ChatMsgTree{}.to_json().dump(), R"({"events":[]})");
}

// The user, team, note and role-permission records read from JSON: required columns,
// optional ones absent or null, and the reader's errors for a missing, repeated or
// mistyped member.
TEST(RecordsJson, UserTeamNoteAndRolePermissionRecords) {
  const std::string times = R"("created_at": "2025-01-01T00:00:00Z", "updated_at": "2025-01-02T00:00:00Z")";
  auto user = users::from_json(strict(R"({"id": 7, "system_admin": true, )" + times + "}"));
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(user->id, 7);
  EXPECT_FALSE(user->name.has_value());
  EXPECT_TRUE(user->system_admin);
  auto team = teams::from_json(strict(
      R"({"id": 3, "name": "t", "description": null, "created_by_user_id": 7, "is_default": false, )" + times + "}"));
  ASSERT_TRUE(team.has_value()) << team.error();
  EXPECT_EQ(team->name, "t");
  EXPECT_FALSE(team->description.has_value());
  auto note =
      notes::from_json(strict(R"({"id": 9, "team_id": 3, "content": "c", "metadata": {"page_no": 2},)"
                              R"( "tags": ["a", "b"], "created_by_user_id": 7, "color": "red", "parent_id": 5, )" +
                              times + "}"));
  ASSERT_TRUE(note.has_value()) << note.error();
  EXPECT_EQ(note->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(note->metadata["page_no"], 2);
  EXPECT_FALSE(note->source_id.has_value());
  auto grant = roles_permissions::from_json(strict(R"({"role": "team_manager", "permission": "read", )" + times + "}"));
  ASSERT_TRUE(grant.has_value()) << grant.error();
  EXPECT_EQ(grant->role, Role::TeamManager);

  const struct {
    const char* record;
    std::function<tl::expected<void, std::string>(const utils::strict_json::Value&)> read;
    std::string text;
    std::string error;
  } cases[] = {
      {"user", [](const auto& v) { return users::from_json(v).map([](auto&&) {}); }, R"({"id": 7, )" + times + "}",
       "missing field `system_admin`"},
      {"user", [](const auto& v) { return users::from_json(v).map([](auto&&) {}); },
       R"({"id": 7, "name": "a", "name": "b", "system_admin": false, )" + times + "}", "duplicate field `name`"},
      {"user", [](const auto& v) { return users::from_json(v).map([](auto&&) {}); },
       R"({"id": "7", "system_admin": false, )" + times + "}", "id: invalid type: string \"7\", expected i64"},
      {"user", [](const auto& v) { return users::from_json(v).map([](auto&&) {}); }, "[]",
       "invalid length 0, expected struct Model with 6 elements"},
      {"team", [](const auto& v) { return teams::from_json(v).map([](auto&&) {}); },
       R"({"id": 3, "name": "t", "created_by_user_id": 7, )" + times + "}", "missing field `is_default`"},
      {"team", [](const auto& v) { return teams::from_json(v).map([](auto&&) {}); },
       R"({"id": 3, "id": 3, "name": "t", "created_by_user_id": 7, "is_default": true, )" + times + "}",
       "duplicate field `id`"},
      {"team", [](const auto& v) { return teams::from_json(v).map([](auto&&) {}); },
       R"({"id": 3, "name": "t", "created_by_user_id": 7, "is_default": "yes", )" + times + "}",
       "is_default: invalid type: string \"yes\", expected a boolean"},
      {"note", [](const auto& v) { return notes::from_json(v).map([](auto&&) {}); },
       R"({"id": 9, "team_id": 3, "content": "c", "created_by_user_id": 7, "color": "red", "parent_id": 5, )" + times +
           "}",
       "missing field `metadata`"},
      {"note", [](const auto& v) { return notes::from_json(v).map([](auto&&) {}); },
       R"({"id": 9, "team_id": 3, "content": "c", "metadata": null, "tags": ["a", 1], "created_by_user_id": 7,)"
       R"( "color": "red", "parent_id": 5, )" +
           times + "}",
       "tags[1]: invalid type: integer `1`, expected a string"},
      {"note", [](const auto& v) { return notes::from_json(v).map([](auto&&) {}); },
       R"({"id": 9, "team_id": 3, "content": "c", "metadata": null, "color": "red", "color": "blue",)"
       R"( "created_by_user_id": 7, "parent_id": 5, )" +
           times + "}",
       "duplicate field `color`"},
      {"role permission", [](const auto& v) { return roles_permissions::from_json(v).map([](auto&&) {}); },
       R"({"role": "Owner", "permission": "read", )" + times + "}",
       "role: unknown variant `Owner`, expected one of `system_administrator`, `team_manager`, `collaborator`"},
      {"role permission", [](const auto& v) { return roles_permissions::from_json(v).map([](auto&&) {}); },
       R"({"role": 1, "permission": "read", )" + times + "}",
       "role: invalid type: integer `1`, expected variant identifier"},
      {"role permission", [](const auto& v) { return roles_permissions::from_json(v).map([](auto&&) {}); },
       R"({"role": "collaborator", )" + times + "}", "missing field `permission`"},
  };
  for (const auto& c : cases) {
    auto r = c.read(strict(c.text));
    ASSERT_FALSE(r.has_value()) << c.record << ": " << c.text;
    EXPECT_EQ(r.error(), c.error) << c.record << ": " << c.text;
  }
}

TEST(FileTypes, ClassificationTable) {
  namespace kd = seaorm_db::protocol::knowledge_documents;
  struct Case {
    const char* file;
    bool supported;
    bool convert;
    const char* type;
  };
  const Case cases[] = {
      {"report.pdf", true, false, "pdf"},
      {"notes.md", true, true, "pdf"},
      {"readme.txt", true, true, "pdf"},
      {"data.csv", true, true, "sheet"},
      {"slides.ppt", true, true, "presentation"},
      {"slides.pptx", true, true, "presentation"},
      {"page.html", false, false, "html"},
      {"photo.JPG", true, true, "pdf"},
      {"letter.docx", true, false, "doc"},
      {"Makefile", false, false, "refused"},
      {".bashrc", false, false, "refused"},
      {"letter.odt", false, false, "refused"},
  };
  for (const auto& c : cases) {
    auto sub = kd::subtype_of(c.file);
    EXPECT_EQ(kd::is_supported_file(c.file), c.supported) << c.file;
    EXPECT_EQ(kd::need_convert(sub), c.convert) << c.file;
    auto t = kd::document_type(sub);
    // A refusal names the kinds of files that are read.
    const std::string refused =
        "Invalid document type: octet-stream: this kind of file is not read; the kinds read are PDF, Word (.docx, "
        ".doc), PowerPoint (.pptx, .ppt), Excel (.xlsx), CSV, text (.txt), Markdown (.md) and images (.png, .jpg, "
        ".gif, .bmp, .tiff)";
    EXPECT_EQ(t ? to_json_text(*t) : t.error(), std::string(c.type) == "refused" ? refused : c.type) << c.file;
  }
  EXPECT_FALSE(kd::document_type("PDF").has_value());
}
