// Every named query against a migrated database holding a known world (seeded_db.hpp).
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "seaorm_db/query/chat/message.hpp"
#include "seaorm_db/query/compression.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "seaorm_db/query/knowledge/chunk.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/query/knowledge/outlines.hpp"
#include "seaorm_db/query/knowledge/page.hpp"
#include "seaorm_db/query/note/detail.hpp"
#include "seaorm_db/query/permission.hpp"
#include "seaorm_db/query/team_users.hpp"
#include "seaorm_db/query/users.hpp"
#include "seeded_db.hpp"

using namespace seaorm_db;
using namespace seaorm_db::entities;
using namespace seaorm_db::query;
using knowledge::base::KnowledgeBaseQuery;
using knowledge::documents::DocumentsQuery;
using J = nlohmann::ordered_json;

// Runs the library's named queries against a seeded database shared by the cases and checks both
// what they return and what they leave in the tables. The queries go through the fixture's db_,
// while one() reads a value back as text with plain SQL, so a write is judged by the stored row
// and not by the query's own answer. Rows are known by fixed ids: base 102 lies under 101, which
// lies under 100, while 200 and 300 are outside that tree. Several cases change seeded rows and
// restore them at the end, because other cases count or compare the same rows. New cases need ids
// that don't collide with those and must undo what others rely on.
class Queries : public SeededDb {};

// The id list holds a repeat (1000 twice) and an unknown id (999999). Two rows are expected, so a
// repeat yields one row and an unknown id is dropped without an error.
TEST_F(Queries, DocumentDetails) {
  auto d = DocumentsQuery::select_details_by_ids(*db_, {1000, 1002, 1000, 999999});
  ASSERT_TRUE(d.has_value()) << d.error().display();
  ASSERT_EQ(d->size(), 2u);
  // The order of the rows is not part of the contract tested here, so they are told apart by id.
  // The id is a string in this type, hence the comparison with "1000".
  auto& root = d->at(0).id == "1000" ? d->at(0) : d->at(1);
  auto& deep = d->at(0).id == "1000" ? d->at(1) : d->at(0);
  auto j = root.to_json();
  // The member count is taken before the lookups below, because operator[] on a non-const JSON
  // object adds a null member for an absent key and would raise the count.
  EXPECT_EQ(j.size(), 22u);
  // Ids are written to JSON as strings, unlike file_size further down, which stays a number.
  EXPECT_EQ(j["knowledge_base_id"], "100");
  EXPECT_EQ(j["created_by_user_id"], "2");
  EXPECT_EQ(j["created_at"], "2025-04-07T01:10:08Z");
  EXPECT_EQ(j["purposes"], J::parse(R"(["note", "knowledge_qa"])"));
  // Five billion does not fit in 32 bits, so a size narrowed on its way from the column to the
  // JSON would show here.
  EXPECT_EQ(j["file_size"], 5000000000);
  EXPECT_EQ(j["processed_at"], nullptr);
  auto dj = deep.to_json();
  EXPECT_EQ(dj["tags"], nullptr);
  EXPECT_EQ(dj["source_type"], "web_scrape");
  // An empty id list is a success with no rows. The arrow reads the expected without checking it,
  // so this line relies on that.
  EXPECT_TRUE(DocumentsQuery::select_details_by_ids(*db_, {})->empty());
  // The schema requires 13 members although 22 are written: a member can be present in the output
  // and still be optional in the schema.
  EXPECT_EQ(knowledge::documents::DocumentDetails::openapi_schema()["required"].size(), 13u);
}

// Covers the lookups by hash, id and chunk, and the different ways they report that nothing was
// found: an empty list, a not-found error or an empty optional.
TEST_F(Queries, DocumentLookUps) {
  // Several documents carry the hash "same", but the base id narrows the match to the one in base
  // 101.
  EXPECT_EQ(DocumentsQuery::select_by_hash_md5(*db_, "same", 101)->size(), 1u);
  // The document with hash "deep" sits in base 102, below 100. Asking for base 100 finds nothing,
  // so the lookup does not descend into child bases.
  EXPECT_TRUE(DocumentsQuery::select_by_hash_md5(*db_, "deep", 100)->empty());
  EXPECT_EQ(DocumentsQuery::select_by_hash_md5s(*db_, {"same", "deep", "none"}, 102)->size(), 1u);
  EXPECT_TRUE(DocumentsQuery::select_by_hash_md5s(*db_, {}, 100)->empty());

  auto info = DocumentsQuery::select_doc_info_by_id(*db_, 1002);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->doc_type, DocumentType::Html);
  // An empty source path must come back as an empty string and not as a missing value. The
  // tmp_path check below is the contrasting case, where the optional holds nothing.
  EXPECT_EQ(info->source_path, std::optional<std::string>(""));
  EXPECT_FALSE(info->tmp_path.has_value());
  {
    // The block limits the capture to these two lookups. Both miss, and each miss is expected to
    // log one error line, which gives the count of 2.
    LogCapture log;
    EXPECT_TRUE(DocumentsQuery::select_doc_info_by_id(*db_, 4242).error().is_not_found());
    EXPECT_TRUE(DocumentsQuery::select_document_content_by_id(*db_, 4242).error().is_not_found());
    EXPECT_EQ(log.count("error|seaorm_db: error: query result not found"), 2);
  }
  auto row = DocumentsQuery::select_document_content_by_id(*db_, 1000);
  ASSERT_TRUE(row.has_value());
  // All five tree elements come back with the stored metadata. The page query in the next case
  // picks its elements out of this same tree.
  EXPECT_EQ(row->metadata["fendrel"]["tree"].size(), 5u);

  auto pair = DocumentsQuery::get_with_chunk_by_chunk_id(*db_, 5001);
  // Two layers are checked: the outer expected tells whether the query ran, the inner optional
  // whether the chunk exists. Chunk 1 below therefore gives a success holding an empty optional,
  // not a not-found error.
  ASSERT_TRUE(pair.has_value() && pair->has_value());
  EXPECT_EQ((*pair)->first.id, 1000);
  EXPECT_EQ((*pair)->second.chunk_id, "uuid-b");
  EXPECT_FALSE(DocumentsQuery::get_with_chunk_by_chunk_id(*db_, 1)->has_value());
}

// Reads the elements of one page from an array nested in the document's metadata, addressed by key
// and then by field.
TEST_F(Queries, PageElementsOfTheDocumentTree) {
  // The field texts is the expected "t" value of the returned elements joined in order, so one
  // string checks which elements came back, how many and in what order.
  struct Case {
    std::int64_t doc;
    std::int32_t page;
    const char* field;
    const char* key;
    const char* texts;
  };
  // With key "fendrel" and field "tree", page 1 gives the elements "a" and "e", hence "ae", and
  // page 2 gives "b". An unused page, an absent field or key and an unknown document all give an
  // empty array and not an error.
  const Case cases[] = {
      {1000, 1, "tree", "fendrel", "ae"},  // the string "1" is not a page number
      {1000, 2, "tree", "fendrel", "b"},
      {1000, 9, "tree", "fendrel", ""},
      {1000, 1, "citation_blocks", "fendrel", ""},
      {1000, 1, "missing", "fendrel", ""},
      {1000, 1, "tree", "other", ""},
      {4242, 1, "tree", "fendrel", ""},
      {1000, 1, "x') OR true --", "fendrel", ""},  // a field name is only ever a value
  };
  for (const auto& c : cases) {
    auto r = DocumentsQuery::query_jsonb_array(*db_, c.doc, c.page, c.field, c.key);
    ASSERT_TRUE(r.has_value()) << c.field << ": " << r.error().display();
    std::string texts;
    for (const auto& e : *r) texts += e["t"].get<std::string>();
    EXPECT_EQ(texts, c.texts) << c.doc << "/" << c.page << "/" << c.field;
  }
}

// Collects the documents of the given bases and of all bases below them, and must end even when
// the parent links form a loop.
TEST_F(Queries, RecursiveDocumentIdsSurviveParentCycles) {
  EXPECT_EQ(*DocumentsQuery::ids_by_kb_id_recursive(*db_, {100}), (std::vector<std::int64_t>{1000, 1001, 1002}));
  // Base 102 is reached twice here, once as a starting point and once as a child of 101, yet
  // document 1002 appears once. The exact vector comparison also fixes the ascending order.
  EXPECT_EQ(*DocumentsQuery::ids_by_kb_id_recursive(*db_, {101, 102}), (std::vector<std::int64_t>{1001, 1002}));
  EXPECT_TRUE(DocumentsQuery::ids_by_kb_id_recursive(*db_, {})->empty());
  // A cycle 400 -> 401 -> 400 must end.
  ASSERT_TRUE(
      db_->execute(
             "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (400, 10, 'a', 2, 'h400'), (401, 10, 'b', 2, 'h401');"
             "UPDATE knowledge_base SET parent_id = 401 WHERE id = 400; UPDATE knowledge_base SET parent_id = 400 WHERE id = 401;"
             "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id)"
             " VALUES (4000, 401, 'c', 'chat', 'text', 's', 2)")
          .has_value());
  // The result is kept and judged after the clean-up, so a wrong answer does not end the case
  // while the looped bases are still in the shared tables.
  auto r = DocumentsQuery::ids_by_kb_id_recursive(*db_, {400});
  // The parent links are cleared before the delete, so the two bases no longer refer to each other
  // when they are removed.
  ASSERT_TRUE(db_->execute("UPDATE knowledge_base SET parent_id = NULL WHERE id IN (400, 401);"
                           "DELETE FROM knowledge_base WHERE id IN (400, 401)")
                  .has_value());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The walk starts at 400, which has no document of its own. The one hit comes from 401, and it
  // appears once although the loop leads back to the start.
  EXPECT_EQ(*r, std::vector<std::int64_t>{4000});
}

// A status change updates the document's row and adds a row to its history. The metadata argument
// belongs to the history row alone.
TEST_F(Queries, StatusChangesWriteHistory) {
  // Kept to show after both updates that the document's own metadata was not overwritten by the
  // metadata passed with the status.
  auto before = one("SELECT metadata::text FROM knowledge_documents WHERE id = 1002");
  ASSERT_TRUE(DocumentsQuery::update_documents_by_id(*db_, 1002, DocumentStatus::Failed, "boom", J{{"step", "parse"}})
                  .has_value());
  // No message is given this time, and that must clear the earlier "boom": coalesce turns the null
  // into "-", so the row reads "processing-".
  ASSERT_TRUE(DocumentsQuery::update_documents_by_id(*db_, 1002, DocumentStatus::Processing, std::nullopt, J::object())
                  .has_value());
  EXPECT_EQ(one("SELECT status::text || coalesce(status_message, '-') FROM knowledge_documents WHERE id = 1002"),
            "processing-");
  // Ordering by history id puts the rows in the order of the calls. The first keeps its message
  // and metadata after the second, so history is added to and not rewritten.
  EXPECT_EQ(
      one("SELECT string_agg(status::text || ':' || coalesce(status_message, '-') || ':' || metadata::text, ',' ORDER BY id)"
          " FROM knowledge_document_history WHERE document_id = 1002"),
      "failed:boom:{\"step\": \"parse\"},processing:-:{}");
  EXPECT_EQ(one("SELECT metadata::text FROM knowledge_documents WHERE id = 1002"), before);

  // An unknown document is refused by the foreign key of the history table, so the error is a
  // database error naming the constraint and not a not-found error.
  auto missing =
      DocumentsQuery::update_documents_by_id(*db_, 4242, DocumentStatus::Completed, std::nullopt, J::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().db()->constraint, "fk_document");

  // Id 1003 is listed twice and two history rows are expected for it afterwards. The document rows
  // themselves both end as completed.
  ASSERT_TRUE(DocumentsQuery::set_kb_doc_status_by_ids(*db_, {1003, 1003, 1002}, DocumentStatus::Completed,
                                                       std::nullopt, J::object())
                  .has_value());
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_document_history WHERE document_id = 1003"), "2");
  EXPECT_EQ(one("SELECT string_agg(status::text, ',' ORDER BY id) FROM knowledge_documents WHERE id IN (1002, 1003)"),
            "completed,completed");
  EXPECT_TRUE(DocumentsQuery::set_kb_doc_status_by_ids(*db_, {}, DocumentStatus::Completed, std::nullopt, J::object())
                  .has_value());
  // Put the world back for the other cases.
  ASSERT_TRUE(db_->execute("UPDATE knowledge_documents SET status = 'pending' WHERE id = 1002;"
                           "UPDATE knowledge_documents SET status = 'failed' WHERE id = 1003")
                  .has_value());
}

// Covers merging purposes into documents and deleting documents by status within one root's tree.
TEST_F(Queries, PurposesAndCleanUp) {
  // The new purpose is merged with the stored ones and does not replace them. The expected text
  // also shows that the result is not in the order of appending: general_qa lands before note.
  ASSERT_TRUE(DocumentsQuery::update_purpose(*db_, {DocumentPurpose::GeneralQa}, 1000).has_value());
  EXPECT_EQ(one("SELECT purposes::text FROM knowledge_documents WHERE id = 1000"), "{knowledge_qa,general_qa,note}");
  // Adding a purpose the document already has must not touch the row, so the timestamp read before
  // the call has to equal the one read after it.
  auto stamp = one("SELECT updated_at::text FROM knowledge_documents WHERE id = 1000");
  ASSERT_TRUE(DocumentsQuery::update_purpose(*db_, {DocumentPurpose::Note}, 1000).has_value());
  EXPECT_EQ(one("SELECT updated_at::text FROM knowledge_documents WHERE id = 1000"), stamp);
  // An unknown id is a success that changes nothing, in the single form here and next to a known
  // id in the list form below.
  EXPECT_TRUE(DocumentsQuery::update_purpose(*db_, {DocumentPurpose::Note}, 4242).has_value());
  ASSERT_TRUE(DocumentsQuery::update_purpose_by_ids(*db_, {DocumentPurpose::Note, DocumentPurpose::Note}, {1002, 4242})
                  .has_value());
  EXPECT_EQ(one("SELECT purposes::text FROM knowledge_documents WHERE id = 1002"),
            "{note}");  // merged, repeats dropped

  ASSERT_TRUE(
      db_->execute(
             "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name,"
             " created_by_user_id, status) VALUES (1100, 102, 'gone', 'chat', 'text', 's', 2, 'failed'),"
             " (1101, 300, 'kept', 'chat', 'text', 's', 5, 'failed')")
          .has_value());
  // Documents 1001 (base 101) and 1100 (base 102) have failed and lie below root 100, so both go.
  // Documents 1003 and 1101 have failed too but hang under 200 and 300, so they stay.
  ASSERT_TRUE(DocumentsQuery::delete_by_status_and_root_kb_id(*db_, 100, {DocumentStatus::Failed}).has_value());
  EXPECT_EQ(
      one("SELECT string_agg(id::text, ',' ORDER BY id) FROM knowledge_documents WHERE id IN (1001, 1003, 1100, 1101)"),
      "1003,1101");
  // Document 1001 belongs to the seeded world and was deleted by the call above, so it is written
  // back with its columns spelled out. Document 1101 was added by this case and is removed.
  ASSERT_TRUE(
      db_->execute(
             "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name,"
             " created_by_user_id, hash_md5, status, created_at) VALUES (1001, 101, 'sub doc', 'file_upload', 'doc',"
             " 'token', 4, 'same', 'failed', '2025-01-02T00:00:00Z'); DELETE FROM knowledge_documents WHERE id = 1101")
          .has_value());
}

TEST_F(Queries, DocumentsPagedNewestFirstWithoutGapsOrRepeats) {
  // Twelve documents sharing one created_at: paging must still see each exactly once.
  ASSERT_TRUE(
      db_->execute(
             "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name,"
             " created_by_user_id, status, created_at) SELECT 2000 + g, 200, 'p' || g, 'chat', 'text', 's', 2,"
             " CASE WHEN g % 3 = 0 THEN 'pending'::document_status ELSE 'completed'::document_status END,"
             " '2025-02-02T00:00:00Z' FROM generate_series(1, 12) g")
          .has_value());
  std::vector<std::int64_t> seen;
  // With g from 1 to 12, the four multiples of 3 are pending, which leaves eight completed
  // documents. The failed 1003 makes nine, so three pages of three are full and the fourth must
  // come back empty.
  for (std::uint64_t page = 1; page <= 4; ++page) {
    auto rows = DocumentsQuery::select_by_base_id_and_status(
        *db_, 200, {DocumentStatus::Completed, DocumentStatus::Failed}, 3, page);
    ASSERT_TRUE(rows.has_value());
    for (const auto& d : *rows) seen.push_back(d.id);
  }
  // Equal timestamps are ordered by descending id, which makes the order total, so that no row can
  // move between pages. The pending 2012, 2009, 2006 and 2003 are absent.
  std::vector<std::int64_t> expected = {2011, 2010, 2008, 2007, 2005, 2004, 2002, 2001, 1003};
  EXPECT_EQ(seen, expected);
  // An empty status list selects nothing; it does not mean any status. A page size of zero
  // likewise gives an empty list and no error.
  EXPECT_TRUE(DocumentsQuery::select_by_base_id_and_status(*db_, 200, {}, 3, 1)->empty());
  EXPECT_TRUE(DocumentsQuery::select_by_base_id_and_status(*db_, 200, {DocumentStatus::Completed}, 0, 1)->empty());
  ASSERT_TRUE(db_->execute("DELETE FROM knowledge_documents WHERE id BETWEEN 2001 AND 2012").has_value());

  auto st = DocumentsQuery::select_status_by_id(*db_, 1001);
  ASSERT_TRUE(st.has_value());
  // The pair holds the status and the id of the base the document is in.
  EXPECT_EQ(*st, std::make_pair(DocumentStatus::Failed, std::int64_t{101}));
  EXPECT_TRUE(DocumentsQuery::select_status_by_id(*db_, 4242).error().is_not_found());
}

// Updates of paths, titles and bases take a root id, and a document or target outside that root's
// tree is left alone while the call still succeeds. The caller cannot tell from the result that
// nothing changed.
TEST_F(Queries, PathAndHashUpdatesStayInsideTheRootTree) {
  // A served working file: the source path follows it, except in a synced folder.
  ASSERT_TRUE(db_->execute("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder) "
                           "VALUES (900, 10, 'synced', 2, 'h900', true); INSERT INTO knowledge_documents (id, "
                           "knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id, "
                           "source_path, tmp_path) VALUES (1900, 900, 'y.txt', 'file_upload', 'pdf', 's', 2, "
                           "'/synced/y.txt', '/store/y.pdf')")
                  .has_value());
  // Document 1004 is in an ordinary base, so both of its paths become the served one. Document
  // 1900 is in a base with is_folder set, so its source path stays "/synced/y.txt" and just
  // tmp_path changes.
  ASSERT_TRUE(DocumentsQuery::update_document_served_path(*db_, 1004, "/static/x.pdf").has_value());
  ASSERT_TRUE(DocumentsQuery::update_document_served_path(*db_, 1900, "/static/y.pdf").has_value());
  EXPECT_EQ(one("SELECT string_agg(source_path || '|' || tmp_path, ',' ORDER BY id) FROM knowledge_documents "
                "WHERE id IN (1004, 1900)"),
            "/static/x.pdf|/static/x.pdf,/synced/y.txt|/static/y.pdf");
  ASSERT_TRUE(db_->execute("DELETE FROM knowledge_base WHERE id = 900; UPDATE knowledge_documents SET source_path = "
                           "NULL, tmp_path = NULL WHERE id = 1004")
                  .has_value());
  // An unknown id is not an error here, unlike in the status update, where a foreign key refuses
  // it.
  ASSERT_TRUE(DocumentsQuery::update_document_tmp_path(*db_, 4242, "/nowhere").has_value());

  // "same" exists under roots 100 (docs 1000, 1001), 200 (1003) and in base 300 (1004):
  // one document changes, and only inside the run's tree.
  ASSERT_TRUE(DocumentsQuery::update_doc_title_by_id(*db_, 100, "renamed", 1001).has_value());
  // Document 1003 lies under root 200, so with root 100 its title must survive, although it shares
  // its hash with the document renamed just before.
  ASSERT_TRUE(DocumentsQuery::update_doc_title_by_id(*db_, 100, "not mine", 1003).has_value());
  EXPECT_EQ(
      one("SELECT string_agg(id || '=' || title, ',' ORDER BY id) FROM knowledge_documents WHERE hash_md5 = 'same'"),
      "1000=root doc,1001=renamed,1003=other root doc,1004=their doc");
  // A move to a base outside the run's tree changes nothing.
  ASSERT_TRUE(DocumentsQuery::update_source_path_and_base_id_by_id(*db_, 100, "/moved", 300, 1002).has_value());
  EXPECT_EQ(one("SELECT knowledge_base_id FROM knowledge_documents WHERE id = 1002"), "102");
  // Base 101 is inside the tree of 100, so this time the base and the path change together, which
  // the joined text "101/moved" shows.
  ASSERT_TRUE(DocumentsQuery::update_source_path_and_base_id_by_id(*db_, 100, "/moved", 101, 1002).has_value());
  EXPECT_EQ(one("SELECT knowledge_base_id || source_path FROM knowledge_documents WHERE id = 1002"), "101/moved");
  // Document 1000 and document 1001, which is already in base 101, share the hash "same". The move
  // would put both in one base, so the unique constraint on hash and base refuses it.
  auto clash = DocumentsQuery::update_source_path_and_base_id_by_id(*db_, 100, "/x", 101, 1000);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().db()->constraint, "uq_hash_md5_kb_id");
  // Puts back the base and titles that other cases select by, among them the place of 1002 in base
  // 102 that the recursive queries count on.
  ASSERT_TRUE(db_->execute("UPDATE knowledge_documents SET knowledge_base_id = 102 WHERE id = 1002;"
                           "UPDATE knowledge_documents SET title = 'root doc' WHERE id = 1000;"
                           "UPDATE knowledge_documents SET title = 'sub doc' WHERE id = 1001")
                  .has_value());
}

// Bases are addressed by hash together with a root id, so the same call does nothing when the hash
// belongs to another tree.
TEST_F(Queries, KnowledgeBasesByHashAndRoot) {
  ASSERT_TRUE(KnowledgeBaseQuery::update_name_by_hash(*db_, 200, "nope", "h101").has_value());
  EXPECT_EQ(one("SELECT name FROM knowledge_base WHERE id = 101"), "sub");
  ASSERT_TRUE(KnowledgeBaseQuery::update_name_by_hash(*db_, 100, "renamed", "h101").has_value());
  EXPECT_EQ(one("SELECT name FROM knowledge_base WHERE id = 101"), "renamed");
  // The first 100 is the root that limits the update and the second is the new parent. Base 102
  // moves from under 101 to directly under 100.
  ASSERT_TRUE(
      KnowledgeBaseQuery::update_parent_id_and_source_path_by_hash(*db_, 100, 100, "/f/sub2", "h102").has_value());
  EXPECT_EQ(one("SELECT parent_id || source_path FROM knowledge_base WHERE id = 102"), "100/f/sub2");

  // Pages count from 1. The tree of 100 has three bases, so a page size of 2 gives two rows and
  // then one, with the root itself among the results.
  auto page1 = KnowledgeBaseQuery::select_by_root_id(*db_, 100, 2, 1);
  auto page2 = KnowledgeBaseQuery::select_by_root_id(*db_, 100, 2, 2);
  ASSERT_TRUE(page1 && page2);
  ASSERT_EQ(page1->size(), 2u);
  EXPECT_EQ(page1->at(0).id, 100);
  EXPECT_EQ(page1->at(1).id, 101);  // equal created_at: id decides
  ASSERT_EQ(page2->size(), 1u);
  EXPECT_EQ(page2->at(0).id, 102);
  EXPECT_TRUE(KnowledgeBaseQuery::select_by_root_id(*db_, 100, 0, 1)->empty());

  // The hash alone is not enough: base 300 is found for user 5, while user 2 gets a not-found
  // error for the same hash.
  EXPECT_EQ(KnowledgeBaseQuery::select_by_hash_and_user_id(*db_, "h300", 5)->id, 300);
  EXPECT_TRUE(KnowledgeBaseQuery::select_by_hash_and_user_id(*db_, "h300", 2).error().is_not_found());
  auto folders = KnowledgeBaseQuery::select_all_by_is_folder(*db_, true);
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->size(), 4u);

  // Deleting by hash outside the run's tree does nothing; inside it takes the subtree.
  ASSERT_TRUE(KnowledgeBaseQuery::delete_by_hashes(*db_, 200, {"h300", "h101"}).has_value());
  // The five are 100, 101, 102, 200 and 300. Neither hash passed above lies under root 200, so
  // none may be missing.
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_base"), "5");
  ASSERT_TRUE(KnowledgeBaseQuery::delete_by_ids(*db_, {}).has_value());
  // Base 102 returns to its place under 101, since the recursive and permission cases use the
  // seeded tree.
  ASSERT_TRUE(db_->execute("UPDATE knowledge_base SET name = 'sub' WHERE id = 101;"
                           "UPDATE knowledge_base SET parent_id = 101, source_path = NULL WHERE id = 102")
                  .has_value());
}

// Memberships count while they are active: an inactive one is left out of a user's teams and of a
// team's members.
TEST_F(Queries, MembershipAndSharedTeams) {
  auto teams = query::team_users::TeamUserQuery::get_user_teams(*db_, 4);
  ASSERT_TRUE(teams.has_value());
  EXPECT_EQ(teams->size(), 2u);
  EXPECT_TRUE(query::team_users::TeamUserQuery::get_user_teams(*db_, 6)->empty());  // inactive only
  auto members = query::team_users::TeamUserQuery::get_member_by_team_ids(*db_, {10, 11});
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->size(), 5u);  // user 4 twice, user 6 left out
  EXPECT_TRUE(query::team_users::TeamUserQuery::get_member_by_team_ids(*db_, {})->empty());

  // The call names user 4 first, but the result holds 2 as user1 and 4 as user2. Code that reads
  // the roles must go by the ids in the row and not by the order of the arguments.
  auto shared = query::team_users::TeamUserQuery::get_shared_teams(*db_, 4, 2);
  ASSERT_TRUE(shared.has_value());
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ(shared->at(0).team_id, 10);
  EXPECT_EQ(shared->at(0).user1_id, 2);
  EXPECT_EQ(shared->at(0).user2_id, 4);
  EXPECT_EQ(shared->at(0).user2_roles, std::vector{Role::Collaborator});
  // Asked about the same user twice, the query gives that user's own two teams.
  EXPECT_EQ(query::team_users::TeamUserQuery::get_shared_teams(*db_, 4, 4)->size(), 2u);
}

// The permission comes from the caller's relation to the document: creating it or managing its
// team gives read and write, collaborating gives reading, and nothing else counts except the two
// overriding flags.
TEST_F(Queries, PermissionsFollowTheCallersOwnRoles) {
  using permission::Caller;
  using permission::Permission;
  using permission::PermissionQuery;
  // As the cases below fill it, a Caller holds the user id, the system administrator flag and the
  // local desktop flag, in that order.
  struct Case {
    const char* who;
    Caller caller;
    std::int64_t doc;
    Permission expected;
  };
  // Where two rules apply, the stronger one wins: user 4 is a collaborator but created 1001 and
  // may write it. A role counts in the document's own team alone, so managing another team does
  // not raise the access to 1004. A missing document gives None and no error.
  const Case cases[] = {
      {"creator", {2, false, false}, 1000, Permission::ReadWrite},
      {"team manager", {3, false, false}, 1000, Permission::ReadWrite},
      {"collaborator", {4, false, false}, 1000, Permission::ReadOnly},
      {"creator who is a collaborator", {4, false, false}, 1001, Permission::ReadWrite},
      {"outsider", {5, false, false}, 1000, Permission::None},
      {"inactive manager", {6, false, false}, 1000, Permission::None},
      {"manager elsewhere, collaborator here", {4, false, false}, 1004, Permission::ReadOnly},
      {"system administrator", {5, true, false}, 1000, Permission::ReadWrite},
      {"local desktop", {5, false, true}, 1000, Permission::ReadWrite},
      {"missing document", {2, false, false}, 4242, Permission::None},
  };
  for (const auto& c : cases) {
    auto p = PermissionQuery::document_permission(*db_, c.caller, c.doc);
    ASSERT_TRUE(p.has_value()) << c.who;
    EXPECT_EQ(*p, c.expected) << c.who;
  }
  // Bases follow the same rule as documents. User 4 collaborates in the team of base 300, while
  // user 3 manages a different team and gets nothing.
  EXPECT_EQ(*PermissionQuery::knowledge_base_permission(*db_, {4, false, false}, 300), Permission::ReadOnly);
  EXPECT_EQ(*PermissionQuery::knowledge_base_permission(*db_, {3, false, false}, 300), Permission::None);
}

// Builds the limits for a search from the caller. The first member of the scope says that it is
// unrestricted, the second is the user id and the third lists the teams.
TEST_F(Queries, SearchScopeHoldsTheTeamsWithAnActiveRole) {
  using permission::Caller;
  using permission::PermissionQuery;
  using permission::SearchScope;
  struct Case {
    const char* who;
    Caller caller;
    SearchScope expected;
  };
  // An empty team list has two meanings, so the flag must be read first: with false it means no
  // team at all, with true it means no limit. User 6 shows both, depending on the local desktop
  // flag.
  const Case cases[] = {
      {"manager of two teams", {2, false, false}, {false, 2, {10, 12}}},
      {"collaborator in two teams", {4, false, false}, {false, 4, {10, 11}}},
      {"inactive member", {6, false, false}, {false, 6, {}}},
      {"in no team", {99, false, false}, {false, 99, {}}},
      {"system administrator", {5, true, false}, {true, 5, {}}},
      {"local desktop", {6, false, true}, {true, 6, {}}},
  };
  for (const auto& c : cases) {
    auto s = PermissionQuery::search_scope(*db_, c.caller);
    ASSERT_TRUE(s.has_value()) << c.who;
    EXPECT_EQ(*s, c.expected) << c.who;
  }
}

// The table holds a digest of a key, and a check digests the presented key with the same secret
// and looks that up. Covers the check, the use stamp, listing and counting, and then user names.
TEST_F(Queries, ApiKeysAreStoredAsDigestsAndStillFound) {
  const std::string secret = "test-secret";
  auto digest = [&](const char* k) { return api_key::key_digest(secret, k); };
  // The four rows differ in the one thing that decides a check: no expiry, expiry in a day, expiry
  // one second ago, and switched off.
  ASSERT_TRUE(db_->execute("INSERT INTO api_keys (id, user_id, team_id, name, api_key, is_active, expires_at) VALUES "
                           "(1, 2, 12, 'home', '" +
                           digest("vk-home") +
                           "', true, NULL),"
                           "(2, 2, 10, 'work', '" +
                           digest("vk-work") +
                           "', true, now() + interval '1 day'),"
                           "(3, 3, 10, 'old', '" +
                           digest("vk-old") +
                           "', true, now() - interval '1 second'),"
                           "(4, 4, 10, 'off', '" +
                           digest("vk-off") + "', false, NULL)")
                  .has_value());
  EXPECT_EQ(digest("vk-home").size(), 64u);

  struct Case {
    const char* key;
    std::optional<std::pair<std::int64_t, bool>> who;
  };
  // An expired, inactive, empty or unknown key is a success with no owner, not an error. The text
  // with quotes is an ordinary wrong key, as its digest matches no row.
  const Case cases[] = {
      {"vk-home", std::make_pair(std::int64_t{2}, false)},
      {"vk-work", std::make_pair(std::int64_t{2}, false)},
      {"vk-old", std::nullopt},
      {"vk-off", std::nullopt},
      {"", std::nullopt},
      {"' OR '1'='1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = api_key::ApiKeyQuery::check_api_key(*db_, secret, c.key);
    ASSERT_TRUE(r.has_value()) << c.key;
    EXPECT_EQ(*r, c.who) << c.key;
  }
  // Six keys were checked and two were accepted. Only those two may have a use stamp, so a refused
  // check writes nothing.
  EXPECT_EQ(one("SELECT count(*) FROM api_keys WHERE last_used_at IS NOT NULL"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM api_keys WHERE api_key LIKE 'vk-%'"), "0");
  EXPECT_FALSE(api_key::ApiKeyQuery::check_api_key(*db_, "other-secret", "vk-home")->has_value());

  // The key's use is written without waiting for the disk; that setting ends with its
  // statement and never stays on the pooled session for the caller's next statement.
  PoolOptions one_session;
  // With one connection in the pool, the SHOW below must run on the session that did the check, so
  // a setting left behind would be seen.
  one_session.max_connections = 1;
  auto alone =
      DatabaseConnection::open(test_support::PgCluster::shared().url(one("SELECT current_database()")), one_session);
  ASSERT_TRUE(alone.has_value());
  // The earlier loop already stamped key 2. Clearing it proves that the stamp read at the end was
  // written through the second pool.
  ASSERT_TRUE(db_->execute("UPDATE api_keys SET last_used_at = NULL WHERE id = 2").has_value());
  EXPECT_TRUE(api_key::ApiKeyQuery::check_api_key(*alone, secret, "vk-work")->has_value());
  EXPECT_EQ(std::string(alone->query("SHOW synchronous_commit")->cell(0, 0)), "on");
  EXPECT_EQ(one("SELECT last_used_at IS NOT NULL FROM api_keys WHERE id = 2"), "t");

  auto active = api_key::ApiKeyQuery::get_active_api_key_by_user_id(*db_, 2);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->name, "home");
  // User 3 has a key with is_active set, but it has expired, so it does not count as active here.
  EXPECT_TRUE(api_key::ApiKeyQuery::get_active_api_key_by_user_id(*db_, 3).error().is_not_found());

  // An empty optional means no filter. The field total is what count must return, which depends on
  // the filters and not on the page.
  struct Page {
    std::optional<std::int64_t> user;
    std::optional<bool> active;
    std::uint64_t per_page, page;
    std::vector<std::int64_t> ids;
    std::uint64_t total;
  };
  // Four keys at three per page give three, then one, then none, and the total stays 4 even on the
  // empty third page.
  const Page pages[] = {
      {std::nullopt, std::nullopt, 3, 1, {1, 2, 3}, 4},
      {std::nullopt, std::nullopt, 3, 2, {4}, 4},
      {std::nullopt, std::nullopt, 3, 3, {}, 4},
      {2, std::nullopt, 10, 1, {1, 2}, 2},
      {std::nullopt, false, 10, 1, {4}, 1},
  };
  for (const auto& p : pages) {
    auto list = api_key::ApiKeyQuery::list(*db_, p.user, std::nullopt, p.active, p.per_page, p.page);
    ASSERT_TRUE(list.has_value());
    std::vector<std::int64_t> ids;
    for (const auto& k : *list) ids.push_back(k.id);
    EXPECT_EQ(ids, p.ids);
    EXPECT_EQ(*api_key::ApiKeyQuery::count(*db_, p.user, std::nullopt, p.active), p.total);
  }
  // User names match exactly: a different case or a trailing space finds nobody.
  EXPECT_EQ(query::users::UserQuery::select_by_name(*db_, "Admin")->value().id, 1);
  EXPECT_FALSE(query::users::UserQuery::select_by_name(*db_, "admin")->has_value());
  EXPECT_FALSE(query::users::UserQuery::select_by_name(*db_, "Admin ")->has_value());
}

// Covers the smaller queries on chunks, outlines, pages and notes, and shows that page deletion
// takes part in the caller's transaction.
TEST_F(Queries, ChunksOutlinesPagesAndNotes) {
  using knowledge::chunk::DocumentChunkQuery;
  EXPECT_EQ(*DocumentChunkQuery::get_id_by_uuid(*db_, "uuid-b"), 5001);
  EXPECT_TRUE(DocumentChunkQuery::get_id_by_uuid(*db_, "nope").error().is_not_found());
  // Chunk index 1 is the second chunk, so indexes start at 0. A missing index gives an empty
  // optional, whereas an unknown uuid just above is a not-found error.
  EXPECT_EQ(DocumentChunkQuery::select_by_document_id_and_chunk_index(*db_, 1000, 1)->value().chunk_text, "second");
  EXPECT_FALSE(DocumentChunkQuery::select_by_document_id_and_chunk_index(*db_, 1000, 7)->has_value());
  auto ids = DocumentChunkQuery::all_document_chunk_ids(*db_, 1000);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->size(), 2u);
  EXPECT_TRUE(DocumentChunkQuery::all_document_chunk_ids(*db_, 1002)->empty());

  // A second insert for the same document adds a row and does not replace the first. An empty
  // outline is stored as well, hence the count of 2.
  ASSERT_TRUE(knowledge::outlines::DocOutlineQuery::insert(*db_, 2, 1000, J::array()).has_value());
  ASSERT_TRUE(knowledge::outlines::DocOutlineQuery::insert(*db_, 2, 1000, J::parse(R"([{"title": "x"}])")).has_value());
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_document_outlines WHERE document_id = 1000"), "2");

  // The delete itself succeeds, then the callback returns an error, which makes the transaction
  // roll back. The message check tells this deliberate error from a failure of the delete, and the
  // page count of 2 shows that the deletion was undone.
  auto rolled = db_->transaction<int>([&](Session& s) -> tl::expected<int, DbErr> {
    auto d = knowledge::page::DocPageQuery::delete_page_by_doc_id(s, 1000);
    if (!d) return tl::unexpected(DbErr::custom(d.error().display()));
    return tl::unexpected(DbErr::custom("roll back"));
  });
  EXPECT_EQ(rolled.error().message, "roll back");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_document_pages WHERE document_id = 1000"), "2");

  auto detail = note::detail::NoteQuery::note_chunk_detail(*db_, 70);
  ASSERT_TRUE(detail.has_value() && detail->has_value());
  auto j = (*detail)->to_json();
  EXPECT_EQ(j.size(), 15u);
  // The metadata of the note and of the chunk are kept under separate keys, so equal names in the
  // two cannot overwrite each other.
  EXPECT_EQ(j["metadata"].dump(), R"({"note":{"n":true},"note_chunk":{}})");
  EXPECT_EQ(j["note_color"], "yellow");
  EXPECT_EQ(j["mapping_id"], 60);
  EXPECT_EQ(j["mapping_note_type"], "general");
  EXPECT_EQ(j["mapping_source_id"], nullptr);
  // The id is above 2^53, where a double can no longer hold every integer. Searching the dumped
  // text proves that its digits are written exactly and as a number.
  EXPECT_NE(j.dump().find("\"note_id\":9223372036854775000"), std::string::npos);
  EXPECT_FALSE(note::detail::NoteQuery::note_chunk_detail(*db_, 71)->has_value());
}

TEST_F(Queries, ATransactionAskingForLz4WritesItsLargeValuesWithIt) {
  // A page of many kilobytes is stored compressed: with lz4 inside a transaction that asks
  // for it, with the server's default elsewhere, also on the same session afterwards.
  PoolOptions one_session;
  // Both writes must share a session; on different ones, a compression setting that outlived its
  // transaction could go unnoticed.
  one_session.max_connections = 1;
  auto alone =
      DatabaseConnection::open(test_support::PgCluster::shared().url(one("SELECT current_database()")), one_session);
  ASSERT_TRUE(alone.has_value());
  std::string page;
  // One piece is 18 characters plus the digits of i, so 4000 of them make 86890 characters. That
  // is far beyond the size at which PostgreSQL starts compressing, and the repeated text
  // compresses well.
  for (int i = 0; i < 4000; ++i) page += "{\"text\": \"line " + std::to_string(i) + "\"},";
  // Inserts one page in a transaction of its own. The lz4 request comes before the insert, because
  // the method is chosen when the value is stored and a later change does not rewrite it.
  auto write = [&](std::int32_t number, bool lz4) {
    return alone->transaction<void>([&](Session& tx) -> tl::expected<void, DbErr> {
      if (lz4)
        if (auto r = compress_with_lz4(tx); !r) return tl::unexpected(DbErr::custom(r.error().display()));
      auto r = knowledge::page::DocPageQuery::insert_pages(tx, 1001, {{number, page}});
      if (!r) return tl::unexpected(DbErr::custom(r.error().display()));
      return {};
    });
  };
  ASSERT_TRUE(write(1, true).has_value());
  ASSERT_TRUE(write(2, false).has_value());
  // pg_column_compression reports the method used for the stored value itself. The second page
  // relies on the server's default being pglz.
  EXPECT_EQ(one("SELECT string_agg(page_number || ' ' || pg_column_compression(content), ',' ORDER BY page_number) "
                "FROM knowledge_document_pages WHERE document_id = 1001"),
            "1 lz4,2 pglz");
  EXPECT_EQ(std::string(alone->query("SHOW default_toast_compression")->cell(0, 0)), "pglz");
  // The length is that of the decompressed text. The page is plain ASCII, so characters and bytes
  // agree and the comparison with size() holds.
  EXPECT_EQ(one("SELECT length(content) FROM knowledge_document_pages WHERE document_id = 1001 AND page_number = 1"),
            std::to_string(page.size()));
}

// Groups a session's messages into threads by following parent_id to the run_id of another
// message, starting from messages without a parent.
TEST_F(Queries, ChatHistoryThreads) {
  // Message 801 starts r1, 802 is its child with run r1a, and 804 hangs on r1a, which makes one
  // thread of three at two levels. Message 803 is a thread of its own. Message 805 names a parent
  // that does not exist and must appear in no thread.
  ASSERT_TRUE(db_->execute("INSERT INTO chat_sessions (id, team_id, created_by_user_id) VALUES (800, 10, 2);"
                           "INSERT INTO chat_messages (id, session_id, sender_type, content, metadata) VALUES"
                           " (801, 800, 'human', 'q1', '{\"run_id\": \"r1\"}'),"
                           " (802, 800, 'assistant', 'step', '{\"run_id\": \"r1a\", \"parent_id\": \"r1\"}'),"
                           " (803, 800, 'human', 'q2', '{\"run_id\": \"r2\"}'),"
                           " (804, 800, 'tool', 'deep', '{\"parent_id\": \"r1a\"}'),"
                           " (805, 800, 'tool', 'orphan', '{\"parent_id\": \"zz\"}')")
                  .has_value());
  auto threads = chat::message::ChatMessageQuery::list_messages_by_session_id(*db_, 800, 10, 0);
  ASSERT_TRUE(threads.has_value()) << threads.error().display();
  ASSERT_EQ(threads->size(), 2u);
  EXPECT_EQ(threads->at(0).events.size(), 1u);  // r2, largest id 803
  EXPECT_EQ(threads->at(0).events[0].id, 803);
  // Threads come newest first, but events within a thread run from oldest to newest, so the
  // deepest reply, 804, is at index 2.
  ASSERT_EQ(threads->at(1).events.size(), 3u);
  EXPECT_EQ(threads->at(1).events[2].content, "deep");
  EXPECT_EQ(threads->at(1).to_json()["events"][0]["created_at"].get<std::string>().back(), 'Z');
  // Limit and offset count threads and not messages: skipping one passes over r2, and the single
  // thread returned still has all three of its events.
  EXPECT_EQ(chat::message::ChatMessageQuery::list_messages_by_session_id(*db_, 800, 1, 1)->at(0).events.size(), 3u);
}
