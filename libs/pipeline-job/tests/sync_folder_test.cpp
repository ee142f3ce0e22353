// The folder-sync job on real folders, a throwaway database with its job queue, the
// real vector server and Debian's LibreOffice.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "test_support/wait.hpp"
#include "conf/config.hpp"
#include "documents_world.hpp"
#include "index_world.hpp"
#include "pipeline_job/task/delete_bases.hpp"
#include "pipeline_job/task/sync_folder/progress.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "run_sync.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/pool.hpp"
#include "test_support/files.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"
#include "vector_db/chunk_point.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pipeline_job;
using namespace pipeline_job::task::sync_folder;
using pipeline_job_test::DocumentsWorld;
using pipeline_job_test::IndexWorld;
using test_support::read_file;
using test_support::write_file;

// The suite shares one document database, one vector collection, one job queue and one file store,
// while each test gets a folder of its own. Rows and points of earlier tests are therefore still
// there when a later one runs, so checks must select by path, by tree or by document id, or
// compare a count before and after.
class SyncFolder : public ::testing::Test {
 protected:
  // Settings go into the environment before any of the worlds or connections are made. With
  // ATTEMPT_INTERVAL and MAX_ATTEMPTS at 0 a run does not stay waiting for its documents to be
  // parsed, so run() returns while they are still pending. The two tests about waiting raise these
  // values in the config and put them back.
  static void SetUpTestSuite() {
    store_ = new test_support::TempDir("sync-store");
    ::setenv("DUNMARSH_FILE", ".dunmarsh", 1);
    ::setenv("SYNC_LOCK_FILE", ".sync.lock", 1);
    ::setenv("ATTEMPT_INTERVAL", "0", 1);
    ::setenv("MAX_ATTEMPTS", "0", 1);
    ::setenv("MODE", "local", 1);
    ::setenv("LOCAL_FILE_DIR", store_->path().c_str(), 1);
    (void)IndexWorld::get();
    world_ = &DocumentsWorld::get();
    auto client = vector_db::qdrant_instance();
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->create_doc_collection(IndexWorld::kCollection, IndexWorld::kDim, 100));
    // The queue lives in a database apart from the documents, which is why job counts go through
    // PgCluster with a database name and not through one().
    queue_db_ = test_support::PgCluster::shared().create_database();
    auto conn = open_apalis(std::nullopt, queue_db_);
    ASSERT_TRUE(conn) << conn.error();
    conn_ = new ApalisConn(*conn);
  }
  // Both pointers start as null and deleting null does nothing, so this also works when an ASSERT
  // in the set-up returned before the connection was made. world_ is not deleted: it points at an
  // object that DocumentsWorld::get() hands out.
  static void TearDownTestSuite() {
    delete conn_;
    delete store_;
  }

  // Drives the whole coroutine to its end on run_sync's threads before returning, so the caller
  // can look at folder, rows and queue at once. User 7 and team 8 are the pair make_root writes
  // too. Many tests drop the result and judge by the state left behind.
  static JobResult run(const fs::path& folder, std::int64_t user = 7) {
    return pipeline_job_test::run_sync(sync_folder(task::SyncFolderIdentity{user, 8, folder.string()}, *conn_));
  }
  // The value comes back as text, and no row gives an empty string. A bare boolean reads "t", but
  // one joined with || reads "true", as PostgreSQL casts it; the expectations below use both
  // forms.
  static std::string one(const std::string& sql) { return world_->one(sql); }
  // The folder's knowledge base as the user makes it: a root folder base naming the path.
  static std::int64_t make_root(const fs::path& folder, std::int64_t user = 7) {
    // Ids count up over the whole suite, so two tests never get the same base or the same
    // 'root-<id>' hash, and starting at 20000 keeps them clear of the fixed ids 90, 4040 and 6000
    // to 6120 used below.
    static std::int64_t next = 20000;
    const std::int64_t id = next++;
    // The path is placed in the statement as it is, so a test's folder name must hold no single
    // quote. root_id and parent_id stay null, which is what marks the base as the top of its tree.
    world_->run(
        "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES (" +
        std::to_string(id) + ", 8, '" + folder.filename().string() + "', " + std::to_string(user) + ", 'root-" +
        std::to_string(id) + "', true, '" + folder.string() + "')");
    return id;
  }
  // Counts the parse jobs of the whole queue, whatever their state and whichever test queued them,
  // so only the difference between two calls means something. The database name is what follows
  // the last slash of queue_db_: a URL ending in "/q1" gives "q1".
  static std::string jobs() {
    return test_support::PgCluster::shared().query_one(
        "SELECT count(*) FROM apalis_jobs WHERE job_type = 'pipeline_job::task::parse_document::ParseDoc'",
        queue_db_.substr(queue_db_.rfind('/') + 1));
  }
  // Reads the hash that a sync wrote into the directory's marker. A marker that is not JSON or has
  // no string under "hash" throws, which fails the test.
  static std::string marker_hash(const fs::path& dir) {
    return nlohmann::json::parse(read_file(dir / ".dunmarsh"))["hash"].get<std::string>();
  }
  // Goes from the directory's marker to the base with the same hash, so it also proves that the
  // two agree: with no such base, stoll gets an empty string and throws.
  static std::int64_t kb_of(const fs::path& dir) {
    return std::stoll(one("SELECT id FROM knowledge_base WHERE hash = '" + marker_hash(dir) + "'"));
  }
  // A finished document: completed, with one point.
  static void complete(std::int64_t document, std::int64_t kb, const std::string& name) {
    // No chunk row is written here, unlike in index_pending, so a tree completed this way has
    // points without rows and would not pass expect_in_step.
    world_->run("UPDATE knowledge_documents SET status = 'completed' WHERE id = " + std::to_string(document));
    add_point(document, kb, name, {"knowledge_qa"});
  }
  // The default id is evaluated anew at each call, so points added without one never replace each
  // other. Pass an id to tie the point to a chunk row. The purposes tell a document's own points
  // ("knowledge_qa") from a note's ("note").
  static void add_point(std::int64_t document, std::int64_t kb, const std::string& name,
                        std::vector<std::string> purposes, std::string id = vector_db::new_point_uuid()) {
    auto payload = vector_db::to_payload({{"team_id", 8},
                                          {"knowledge_base_id", kb},
                                          {"user_id", 7},
                                          {"document_id", document},
                                          {"chunk_index", 0},
                                          {"text", name},
                                          {"file_name", name},
                                          {"section_name", ""},
                                          {"purposes", purposes}});
    auto client = vector_db::qdrant_instance();
    // Every point gets the same vectors: the tests compare payloads and ids and never search by
    // likeness.
    ASSERT_TRUE((*client)->insert_points(
        IndexWorld::kCollection,
        {vector_db::make_chunk_point(std::move(id), *payload, std::vector<float>(IndexWorld::kDim, 0.5f),
                                     {{1}, {1.0f}})}));
  }

  // A condition for the root's base and everything below it. One comparison of root_id reaches any
  // depth, because each base below names the top of the tree there and not its parent; the root
  // itself has a null root_id and is matched by id.
  static std::string in_tree(std::int64_t root_kb) {
    const std::string r = std::to_string(root_kb);
    return "knowledge_base_id IN (SELECT id FROM knowledge_base WHERE id = " + r + " OR root_id = " + r + ")";
  }
  // Cuts rows and fields out of the aggregated text. Empty text gives no parts, so a query that
  // found nothing makes the callers' loops run zero times. "a||b" gives three parts with an empty
  // middle, while "a|" gives only "a". Titles and paths must therefore hold neither ';' nor '|'.
  static std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      // For the last part the end becomes the text's size, which moves start past it and ends the
      // loop.
      auto end = text.find(by, start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  // The operator ->> yields text, hence the quoted id. Jobs are counted in any state, so "1" means
  // queued exactly once and still on record.
  static std::string parse_jobs_of(std::int64_t document) {
    return test_support::PgCluster::shared().query_one(
        "SELECT count(*) FROM apalis_jobs WHERE job_type = 'pipeline_job::task::parse_document::ParseDoc' AND "
        "payload->'identity'->>'knowledge_document_id' = '" +
            std::to_string(document) + "'",
        queue_db_.substr(queue_db_.rfind('/') + 1));
  }
  // What the parse and chunk jobs leave for each pending document of the tree: the
  // document completed with one chunk row and that chunk's point.
  static void index_pending(std::int64_t root_kb) {
    // Failed and already completed documents are left alone; only pending ones are taken, so
    // calling this after every run adds no second chunk to an older document.
    const std::string rows =
        one("SELECT coalesce(string_agg(id || '|' || knowledge_base_id || '|' || title, ';'), '') FROM "
            "knowledge_documents WHERE status = 'pending' AND " +
            in_tree(root_kb));
    for (const auto& row : split(rows, ';')) {
      const auto f = split(row, '|');
      const std::int64_t doc = std::stoll(f[0]), kb = std::stoll(f[1]);
      // One id serves both the chunk row and the point. That shared id is the link expect_in_step
      // follows in both directions.
      const std::string chunk = vector_db::new_point_uuid();
      world_->run("UPDATE knowledge_documents SET status = 'completed' WHERE id = " + f[0] +
                  "; INSERT INTO knowledge_chunks (document_id, chunk_id, chunk_index, chunk_text) VALUES (" + f[0] +
                  ", '" + chunk + "', 0, 'text of " + f[2] + "')");
      add_point(doc, kb, f[2], {"knowledge_qa"}, chunk);
    }
  }
  // The tree as the database and the vector store hold it agrees exactly with the
  // folder: one base per directory, one document per file under its own name and path
  // in its directory's base, a point for every chunk row and a chunk row for every point
  // of the bases the tree ever had (`bases_seen` gathers them).
  static void expect_in_step(const fs::path& root, std::int64_t root_kb, std::set<std::int64_t>& bases_seen,
                             bool synced = true) {
    // What the disk says should exist. With `synced` false both sets stay empty, so the same
    // checks then demand that no base, document, chunk or point of the tree is left.
    std::set<std::string> dirs, files;
    if (synced) dirs.insert(root.string());
    // The iterator does not enter linked directories by default. Only .pdf files are expected to
    // have documents, so a tree checked here must not hold convertible files such as .txt, which
    // would get documents not counted on this side.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!synced) break;
      if (e.is_directory()) dirs.insert(e.path().string());
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.insert(e.path().string());
    }
    const std::string r = std::to_string(root_kb);
    std::map<std::string, std::string> base_path;  // id -> source path
    for (const auto& row : split(
             one("SELECT coalesce(string_agg(id || '|' || source_path, ';'), '') FROM knowledge_base WHERE id = " + r +
                 " OR root_id = " + r),
             ';')) {
      const auto f = split(row, '|');
      base_path[f[0]] = f[1];
      // Ids are kept from one call to the next. A base deleted by a later run is no longer in the
      // query's answer, but its id stays here, so points it left behind are still found below.
      bases_seen.insert(std::stoll(f[0]));
    }
    std::set<std::string> base_paths;
    for (const auto& [id, path] : base_path) base_paths.insert(path);
    EXPECT_EQ(base_paths, dirs);
    // The set above would hide two bases with the same path; comparing the number of rows with the
    // number of directories brings such a pair to light.
    EXPECT_EQ(base_path.size(), dirs.size());
    // A multiset, so that two documents recorded for one file differ from the single path found on
    // disk.
    std::multiset<std::string> doc_paths;
    std::map<std::string, std::string> base_of_doc;
    for (const auto& row :
         split(one("SELECT coalesce(string_agg(id || '|' || knowledge_base_id || '|' || title || '|' || source_path, "
                   "';'), '') FROM knowledge_documents WHERE " +
                   in_tree(root_kb)),
               ';')) {
      const auto f = split(row, '|');
      doc_paths.insert(f[3]);
      base_of_doc[f[0]] = f[1];
      EXPECT_EQ(f[2], fs::path(f[3]).filename().string()) << f[3];
      // A base id that is not in the tree gives an empty path here and so fails the comparison.
      // The size of base_path was checked before, as this lookup may add an entry.
      EXPECT_EQ(base_path[f[1]], fs::path(f[3]).parent_path().string()) << f[3];
    }
    EXPECT_EQ(doc_paths, std::multiset<std::string>(files.begin(), files.end()));
    std::map<std::string, std::string> chunk_doc;  // chunk id -> document id
    for (const auto& row :
         split(one("SELECT coalesce(string_agg(chunk_id || '|' || document_id, ';'), '') FROM "
                   "knowledge_chunks WHERE document_id IN (SELECT id FROM knowledge_documents WHERE " +
                   in_tree(root_kb) + ")"),
               ';')) {
      const auto f = split(row, '|');
      chunk_doc[f[0]] = f[1];
    }
    std::map<std::string, nlohmann::json> points;
    // The collection holds points of other tests as well; only those in a base this tree has, or
    // once had, are compared.
    for (const auto& [id, payload] : IndexWorld::get().all_points()) {
      if (bases_seen.count(payload["knowledge_base_id"].get<std::int64_t>())) points[id] = payload;
    }
    EXPECT_EQ(points.size(), chunk_doc.size());
    for (const auto& [chunk, doc] : chunk_doc) {
      // ASSERT leaves only this helper, not the test that called it, so the caller goes on to its
      // next step after a failure here.
      ASSERT_TRUE(points.count(chunk)) << "chunk row without point: " << chunk;
      EXPECT_EQ(std::to_string(points[chunk]["document_id"].get<std::int64_t>()), doc);
      EXPECT_EQ(std::to_string(points[chunk]["knowledge_base_id"].get<std::int64_t>()), base_of_doc[doc]);
    }
    // The loop above finds rows without a point; this one finds points without a row and names
    // them, which the comparison of sizes alone would not.
    for (const auto& [id, payload] : points) EXPECT_TRUE(chunk_doc.count(id)) << "point without chunk row: " << id;
  }

  // The suite owns store_ and conn_ and frees them in TearDownTestSuite. They are static because
  // gtest builds a new fixture object for each test.
  static inline test_support::TempDir* store_ = nullptr;
  static inline DocumentsWorld* world_ = nullptr;
  static inline std::string queue_db_;
  static inline ApalisConn* conn_ = nullptr;
  // Not static, so every test starts with a fresh directory, and equal folder names in two tests
  // do not meet on disk.
  test_support::TempDir dir_{"sync-folder"};
};

// Follows one tree through a first sync, a run with nothing to do, a mix of rename, move, edit and
// deletion, and the removal of a directory. Later parts use the ids and points set up by the
// earlier ones, so the order of the blocks matters.
TEST_F(SyncFolder, FirstSyncThenChangesOfEveryKind) {
  const fs::path root = dir_.path() / "papers";
  pipeline_job_test::make_pdf(root, "a.pdf", 1);
  write_file(root / "sub" / "b.docx",
             read_file(fs::path(std::getenv("VELMORA_SOURCE_DIR")) / "libs/utils/tests/fixtures/conversion_sample.docx"));
  write_file(root / "sub" / "deep" / "c.txt", "plain text of c");
  write_file(root / "sub" / "d.csv", "x,y\n1,2\n");
  // A kind with no document of its own: the list of titles expected after the first run leaves it
  // out, and it costs no job.
  write_file(root / "unknown.xyz", "?");
  write_file(dir_.path() / "elsewhere" / "e.pdf", "outside");
  // One link leads out of the synced folder and the next leads back to a directory above it.
  // Following the first would write a marker outside the tree; following the second would walk in
  // a circle.
  fs::create_directory_symlink(dir_.path() / "elsewhere", root / "out");
  fs::create_directory_symlink(dir_.path(), root / "sub" / "up");
  const std::string jobs_before = jobs();
  const std::int64_t made = make_root(root);

  run(root);
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
  // The run fills the base the user made and does not make a second one for the root.
  EXPECT_EQ(kb_of(root), made);
  const auto root_kb = kb_of(root), sub_kb = kb_of(root / "sub"), deep_kb = kb_of(root / "sub" / "deep");
  // A null joined with || makes the whole text null, so both parents are turned into '-' first.
  EXPECT_EQ(one("SELECT coalesce(root_id::text, '-') || '|' || coalesce(parent_id::text, '-') || '|' || is_folder || "
                "'|' || name || '|' || source_path FROM knowledge_base WHERE id = " +
                std::to_string(root_kb)),
            "-|-|true|papers|" + root.string());
  EXPECT_EQ(one("SELECT root_id || '|' || parent_id FROM knowledge_base WHERE id = " + std::to_string(deep_kb)),
            std::to_string(root_kb) + "|" + std::to_string(sub_kb));
  // The root, sub and sub/deep. The two linked directories have no base.
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_base WHERE id = " + std::to_string(root_kb) +
                " OR root_id = " + std::to_string(root_kb)),
            "3");
  // This string hides the fixture's function in_tree() for the rest of the test.
  const std::string in_tree =
      "knowledge_base_id IN (SELECT id FROM knowledge_base WHERE id = " + std::to_string(root_kb) +
      " OR root_id = " + std::to_string(root_kb) + ")";
  // The doc_type follows what the file is parsed as: c.txt is converted and becomes a pdf, d.csv
  // becomes a sheet, and b.docx stays a doc.
  EXPECT_EQ(one("SELECT string_agg(title || ':' || doc_type || ':' || status, ',' ORDER BY title) FROM "
                "knowledge_documents WHERE " +
                in_tree),
            "a.pdf:pdf:pending,b.docx:doc:pending,c.txt:pdf:pending,d.csv:sheet:pending");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_document_history WHERE document_id IN (SELECT id FROM "
                "knowledge_documents WHERE " +
                in_tree + ")"),
            "4");
  EXPECT_EQ(std::stoll(jobs()) - std::stoll(jobs_before), 4);
  const std::string c_hash = one("SELECT hash_md5 FROM knowledge_documents WHERE title = 'c.txt' AND " + in_tree);
  // A converted copy is kept under the user, the base, the content's MD5 and then the file's own
  // name with the new ending, so equal names in two bases, or two versions of one file, do not
  // overwrite each other.
  EXPECT_EQ(
      one("SELECT tmp_path FROM knowledge_documents WHERE title = 'c.txt' AND " + in_tree),
      (store_->path() / "tmp/7" / std::to_string(deep_kb) / "converted_from_lib_office" / c_hash / "c.pdf").string());
  // A PDF needs no conversion, so the path to parse is the user's own file and no copy is made.
  EXPECT_EQ(one("SELECT tmp_path = source_path FROM knowledge_documents WHERE title = 'a.pdf' AND " + in_tree), "t");
  EXPECT_TRUE(fs::exists(store_->path() / "tmp/7" / std::to_string(sub_kb) / "converted_from_lib_office" /
                         one("SELECT hash_md5 FROM knowledge_documents WHERE title = 'd.csv' AND " + in_tree) /
                         "d.xlsx"));
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere" / ".dunmarsh"));

  // A second run rewrites nothing and queues nothing.
  const std::string rows = one("SELECT md5(string_agg(k::text, ',' ORDER BY id)) FROM knowledge_documents k");
  const std::string queued = jobs();
  run(root);
  // The MD5 covers every column of every document row, so even a rewritten status or time in a
  // single row would change it.
  EXPECT_EQ(one("SELECT md5(string_agg(k::text, ',' ORDER BY id)) FROM knowledge_documents k"), rows);
  EXPECT_EQ(jobs(), queued);

  // Parsed and indexed; another user's base holds the same files, and a note's point
  // carries a synced document's id.
  auto doc = [&](const std::string& title) {
    return std::stoll(one("SELECT id FROM knowledge_documents WHERE title = '" + title + "' AND " + in_tree));
  };
  // The ids are read before the files change, because afterwards the title no longer finds the
  // same row.
  const auto a = doc("a.pdf"), b = doc("b.docx"), c = doc("c.txt"), d = doc("d.csv");
  complete(a, root_kb, "a.pdf");
  complete(b, sub_kb, "b.docx");
  complete(c, deep_kb, "c.txt");
  complete(d, sub_kb, "d.csv");
  world_->run(
      "INSERT INTO users (id, name) VALUES (9, 'other'); INSERT INTO knowledge_base (id, team_id, name, "
      "created_by_user_id, hash, is_folder, source_path) VALUES (90, 8, 'theirs', 9, 'theirs-hash', true, '/x')");
  // These copies carry the same content hashes as the synced documents. A run that looked
  // documents up by hash alone, without regard to the base, would change or delete them.
  world_->run(
      "INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, "
      "created_by_user_id, status, hash_md5, source_path) SELECT 90, title, source_type, doc_type, "
      "splitter_name, 9, 'completed', hash_md5, '/x/' || title FROM knowledge_documents WHERE " +
      in_tree);
  // The point names document b but belongs to another base and has the purpose "note". Moving or
  // deleting b's points by document id alone would catch it too.
  add_point(b, 555, "a note", {"note"});
  const std::string theirs =
      one("SELECT md5(string_agg(k::text, ',' ORDER BY id)) FROM knowledge_documents k "
          "WHERE knowledge_base_id = 90");
  const auto note_points = IndexWorld::get().points_of(b);

  // One change of each kind before a single run: a rename in place, a move to another directory, a
  // deletion, and an edit under an unchanged name.
  fs::rename(root / "a.pdf", root / "renamed.pdf");
  fs::rename(root / "sub" / "b.docx", root / "sub" / "deep" / "b.docx");
  fs::remove(root / "sub" / "d.csv");
  write_file(root / "sub" / "deep" / "c.txt", "plain text of c, edited");
  const std::string jobs_mid = jobs();
  run(root);
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
  // The row keeps its id and its base; only title and path change. Matching by content is what
  // tells a rename from a deletion plus a new file.
  EXPECT_EQ(one("SELECT title || '|' || source_path || '|' || knowledge_base_id FROM knowledge_documents WHERE id = " +
                std::to_string(a)),
            "renamed.pdf|" + (root / "renamed.pdf").string() + "|" + std::to_string(root_kb));
  EXPECT_EQ(
      one("SELECT source_path || '|' || knowledge_base_id FROM knowledge_documents WHERE id = " + std::to_string(b)),
      (root / "sub/deep/b.docx").string() + "|" + std::to_string(deep_kb));
  // The row of c.txt goes as well: edited content makes a new document with a new id, and the old
  // one is removed like a deleted file's.
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE id IN (" + std::to_string(c) + ", " +
                std::to_string(d) + ")"),
            "0");
  EXPECT_EQ(one("SELECT status FROM knowledge_documents WHERE title = 'c.txt' AND " + in_tree), "pending");
  EXPECT_EQ(std::stoll(jobs()) - std::stoll(jobs_mid), 1);  // the edited file only; moves are not parsed again
  auto points_a = IndexWorld::get().points_of(a);
  ASSERT_EQ(points_a.size(), 1u);
  // The point made before the rename is still the only one, with its payload brought up to date,
  // so search results name the file as it is now called.
  EXPECT_EQ(points_a.begin()->second["file_name"], "renamed.pdf");
  std::map<std::string, nlohmann::json> points_b;
  // points_of(b) also returns the note's point, so the document's own are picked out by purpose
  // before they are counted.
  for (const auto& [id, p] : IndexWorld::get().points_of(b)) {
    if (p["purposes"][0] == "knowledge_qa") points_b[id] = p;
  }
  ASSERT_EQ(points_b.size(), 1u);
  EXPECT_EQ(points_b.begin()->second["knowledge_base_id"], deep_kb);
  EXPECT_TRUE(IndexWorld::get().points_of(c).empty());
  EXPECT_TRUE(IndexWorld::get().points_of(d).empty());
  // note_points was taken before the changes and holds both kinds. Only the note must be equal to
  // what it was, since b's own point has moved to another base.
  for (const auto& [id, p] : note_points) {
    if (p["purposes"][0] == "note") EXPECT_EQ(IndexWorld::get().points_of(b).at(id), p);
  }
  EXPECT_EQ(
      one("SELECT md5(string_agg(k::text, ',' ORDER BY id)) FROM knowledge_documents k WHERE knowledge_base_id = 90"),
      theirs);

  // A directory removed with what it holds: rows and points go.
  fs::remove_all(root / "sub" / "deep");
  run(root);
  // b.docx had been moved into this directory, so its document goes with the base while the note
  // that names it stays.
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_base WHERE id = " + std::to_string(deep_kb)), "0");
  EXPECT_TRUE(IndexWorld::get().points_of(b).size() == 1u);  // only the note's point is left
}

// Each step changes the folder, syncs, plays the part of the parse jobs and then compares disk,
// rows and points as a whole. Documents that should survive a step are also checked by id, since a
// deletion followed by a new insert would look the same to expect_in_step.
TEST_F(SyncFolder, RealChangesKeepRowsPointsAndFilesInStep) {
  const fs::path root = dir_.path() / "library";
  // The text after the header decides the content hash, so different texts are different files to
  // the sync, and equal texts are copies.
  auto pdf = [](const fs::path& path, const std::string& text) { write_file(path, "%PDF-1.4 " + text); };
  pdf(root / "top.pdf", "top");
  pdf(root / "A" / "a1.pdf", "a1");
  pdf(root / "A" / "B" / "b1.pdf", "b1");
  pdf(root / "X" / "same.pdf", "identical");
  pdf(root / "Y" / "same.pdf", "identical");
  const std::int64_t kb = make_root(root);
  std::set<std::int64_t> seen;
  // index_pending runs after each sync so that the next step meets completed documents with a
  // chunk row and a point, which then have to be moved or removed with them.
  auto sync = [&](const char* step) {
    SCOPED_TRACE(step);
    run(root);
    index_pending(kb);
    expect_in_step(root, kb, seen);
  };
  // '-' stands for no document, and several ids come joined by commas, so a duplicate shows up as
  // a difference from the single id noted before.
  auto doc_at = [&](const fs::path& path) {
    return one("SELECT coalesce(string_agg(id::text, ','), '-') FROM knowledge_documents WHERE source_path = '" +
               path.string() + "'");
  };

  // Identical files in two folders: a document each, with its own title and path.
  sync("added");
  EXPECT_NE(doc_at(root / "X" / "same.pdf"), doc_at(root / "Y" / "same.pdf"));

  // The old version's chunk row and point must be gone after this step; left behind, they would
  // make the counts differ.
  pdf(root / "top.pdf", "top, edited");
  sync("modified");

  const std::string a1 = doc_at(root / "A" / "a1.pdf");
  fs::rename(root / "A" / "a1.pdf", root / "A" / "a1-renamed.pdf");
  sync("renamed");
  EXPECT_EQ(doc_at(root / "A" / "a1-renamed.pdf"), a1);

  // mkdir D; mv A/B D/B; rm -r A, in one change: B and its document move, A goes.
  const std::string b1 = doc_at(root / "A" / "B" / "b1.pdf");
  // There is no sync between these three calls, so the run sees only their outcome. B's document
  // has to leave A's tree before A's base is removed, or it would be deleted with it.
  fs::create_directory(root / "D");
  fs::rename(root / "A" / "B", root / "D" / "B");
  fs::remove_all(root / "A");
  sync("moved into a new folder, the old one deleted");
  EXPECT_EQ(doc_at(root / "D" / "B" / "b1.pdf"), b1);

  // One of the identical files deleted: only its own document goes.
  const std::string kept = doc_at(root / "X" / "same.pdf");
  // Both files have the same content hash, so the document to delete must be chosen by its
  // directory as well as by its hash.
  fs::remove(root / "Y" / "same.pdf");
  sync("one identical file deleted");
  EXPECT_EQ(doc_at(root / "X" / "same.pdf"), kept);

  // The base deleted as its route does: a later run (a change seen before the watcher
  // notices) makes nothing again.
  auto tree = task::tree_of(seaorm_db::get_db(), {kb});
  // The tree is read first and then handed to the deletion, which works on that list of bases.
  ASSERT_TRUE(tree) << tree.error().text;
  ASSERT_TRUE(task::delete_bases_and_points(seaorm_db::get_db(), *tree, "test"));
  // The folder still has its markers from earlier runs and now a new file too; neither may bring
  // the deleted base back.
  pdf(root / "late.pdf", "late");
  run(root);
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_base WHERE source_path LIKE '" + root.string() + "%'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE source_path LIKE '" + root.string() + "%'"), "0");
  SCOPED_TRACE("base deleted");
  // `seen` still holds the ids of all the bases the tree had, so a point that outlived the
  // deletion is caught even though no base row is left to lead to it.
  expect_in_step(root, kb, seen, false);
}

// A document left pending or processing with no job (the queue refused the push, or the
// program ended during its parse) is queued again by the next run, once.
TEST_F(SyncFolder, ADocumentLeftWithoutItsParseJobIsQueuedAgain) {
  // Both states are tried, as a document can lose its job before the parse starts or in the middle
  // of it.
  for (const std::string status : {"pending", "processing"}) {
    SCOPED_TRACE(status);
    const fs::path root = dir_.path() / ("left " + status);
    write_file(root / "p.pdf", "%PDF-1.4 left " + status);
    make_root(root);
    run(root);
    const std::int64_t doc =
        std::stoll(one("SELECT id FROM knowledge_documents WHERE source_path = '" + (root / "p.pdf").string() + "'"));
    // Makes sure that the first run queued the job, so the count after the next run can only come
    // from queueing it again.
    ASSERT_EQ(parse_jobs_of(doc), "1");
    (void)one("UPDATE knowledge_documents SET status = '" + status + "' WHERE id = " + std::to_string(doc) +
              " RETURNING 1");
    (void)test_support::PgCluster::shared().query_one(
        "DELETE FROM apalis_jobs WHERE payload->'identity'->>'knowledge_document_id' = '" + std::to_string(doc) + "'",
        queue_db_.substr(queue_db_.rfind('/') + 1));
    run(root);
    EXPECT_EQ(parse_jobs_of(doc), "1");
    run(root);  // one waits already
    EXPECT_EQ(parse_jobs_of(doc), "1");
    // Queueing again leaves the status as it was, so a "processing" document is not put back to
    // "pending".
    EXPECT_EQ(one("SELECT status FROM knowledge_documents WHERE id = " + std::to_string(doc)), status);
  }
}

// Files an upload would refuse, one above the upload limit (sparse: 3 MiB of which nothing
// is stored), an archive that inflates to 250 MB and a CSV of more rows than the
// database can hold, are never converted or read: their rows say why and get no job, and
// later runs leave them so.
TEST_F(SyncFolder, FilesRefusedAsUploadsAreRecordedWithTheCauseAndNeverParsed) {
  const fs::path root = dir_.path() / "refused";
  write_file(root / "small.pdf", "%PDF-1.4 small");
  write_file(root / "big.pdf", "%PDF-1.4 big");
  // Growing the file adds a hole: it is 3,145,728 bytes long, past the limit of 2 MB set below,
  // yet takes almost no room on the disk.
  fs::resize_file(root / "big.pdf", 3u << 20);
  // 250 MB is well under the 1024 MB named in the expected message, so it is the other half of
  // that rule, a part more than 100 times its stored size, that refuses this file.
  write_file(root / "bomb.pptx", test_support::inflating_zip("ppt/slides/slide1.xml", 250u << 20));
  std::string rows;
  // Two bytes a row make 1,149,618 bytes, below the 2 MB upload limit, so only the database's
  // bound can refuse it. The expected message counts 269010612 bytes, which is 468 for each of the
  // 574,809 rows; at that rate 573,580 rows would still fit in 268435455.
  for (int i = 0; i < 574'809; ++i) rows += "1\n";
  write_file(root / "rows.csv", rows);
  make_root(root);
  // The config is shared by the whole process. The old limit is put back before anything below can
  // fail or throw, so that later tests are not run with 2 MB.
  const std::uint64_t limit = conf::config()->max_upload_size_mb;
  conf::update_config([](conf::Config& c) { c.max_upload_size_mb = 2; });
  run(root);
  // The second run meets the failed rows of the first. The counts of "1" further down show that it
  // adds no second row for them.
  run(root);
  conf::update_config([limit](conf::Config& c) { c.max_upload_size_mb = limit; });
  const auto id_of = [&](const std::string& name) {
    return std::stoll(one("SELECT id FROM knowledge_documents WHERE source_path = '" + (root / name).string() + "'"));
  };
  const std::int64_t big = id_of("big.pdf");
  EXPECT_EQ(one("SELECT status::text || '|' || status_message FROM knowledge_documents WHERE id = " + std::to_string(big)),
            "failed|The file is larger than the upload limit of 2 MB (MAX_UPLOAD_SIZE_MB) and was not read");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE title = 'big.pdf'"), "1");
  EXPECT_EQ(parse_jobs_of(big), "0");
  const std::int64_t bomb = id_of("bomb.pptx");
  EXPECT_EQ(one("SELECT status::text || '|' || status_message FROM knowledge_documents WHERE id = " +
                std::to_string(bomb)),
            "failed|The file is a compressed archive whose contents inflate past 1024 MB, or a part of it more than "
            "100 times its stored size; it was not converted or read");
  EXPECT_EQ(parse_jobs_of(bomb), "0");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE title = 'bomb.pptx'"), "1");
  const std::int64_t sheet = id_of("rows.csv");
  EXPECT_EQ(one("SELECT status::text || '|' || status_message FROM knowledge_documents WHERE id = " +
                std::to_string(sheet)),
            "failed|The file is too large to store: its content would take at least 269010612 bytes in the database, "
            "past its limit of 268435455 bytes for one document's content. Split the file into smaller files and add "
            "them again.");
  EXPECT_EQ(parse_jobs_of(sheet), "0");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE title = 'rows.csv'"), "1");
  // The ordinary file beside them is queued once over both runs, so the refusals did not hold up
  // the rest of the folder.
  EXPECT_EQ(parse_jobs_of(id_of("small.pdf")), "1");
}

// The backend that records one file's document ends under it (a trigger terminates it at
// that insert, once): that file has no document after the run, so the run fails as one
// that may pass and frees the folder, and the job's next attempt records it.
TEST_F(SyncFolder, AFileTheDatabaseDidNotTakeIsAddedByTheNextAttempt) {
  const fs::path root = dir_.path() / "outage";
  for (const std::string name : {"a.pdf", "b.pdf", "c.pdf"}) write_file(root / name, "%PDF-1.4 " + name);
  make_root(root);
  // A sequence does not go back when its transaction is lost, so after the backend ends the next
  // call gives 2 and the insert goes through. A counter kept in a table would be rolled back with
  // the insert, and the trigger would end every attempt.
  world_->run(
      "CREATE SEQUENCE end_once; "
      "CREATE FUNCTION end_backend_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.title = 'b.pdf' AND nextval('end_once') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
      "END IF; RETURN NEW; END $$; "
      "CREATE TRIGGER end_backend BEFORE INSERT ON knowledge_documents FOR EACH ROW "
      "EXECUTE FUNCTION end_backend_once()");
  const JobResult first = run(root);
  // Dropped right after the run and before any ASSERT, because the table is shared with the tests
  // that follow.
  world_->run(
      "DROP TRIGGER end_backend ON knowledge_documents; DROP FUNCTION end_backend_once(); DROP SEQUENCE end_once");
  const auto titles = [&] {
    return one("SELECT string_agg(title, ',' ORDER BY title) FROM knowledge_documents WHERE source_path LIKE '" +
               root.string() + "/%'");
  };
  // The lost insert of b.pdf does not keep c.pdf from being recorded.
  EXPECT_EQ(titles(), "a.pdf,c.pdf");
  ASSERT_FALSE(first);
  // The kind tells the queue's side that another attempt may succeed. The lock must be gone as
  // well, or that attempt would find the folder held and change nothing.
  EXPECT_EQ(first.error().kind, JobError::Kind::Passing);
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
  EXPECT_TRUE(run(root));
  EXPECT_EQ(titles(), "a.pdf,b.pdf,c.pdf");
}

// The first pass's reads meet the end of their backend: the test holds a lock on the
// table read, ends the backend that waits for it, then frees the table. The run fails as
// one that may pass and frees the folder, and the job's next attempt syncs it.
TEST_F(SyncFolder, AFolderWhoseBaseTheDatabaseDidNotReadIsSyncedByTheNextAttempt) {
  // Each table is tried in turn, so both reads of the first pass meet the failure once.
  const std::string table_of_reads[] = {"knowledge_base", "knowledge_documents"};
  for (const std::string& table : table_of_reads) {
    SCOPED_TRACE(table);
    const fs::path root = dir_.path() / ("unread-" + table);
    write_file(root / "a.pdf", "%PDF-1.4 a of " + table);
    make_root(root);
    // A session of its own, since the lock belongs to the transaction that took it and must
    // outlast the queries the test makes meanwhile. make_root comes before it, as its insert would
    // wait on the lock too.
    auto lock = seaorm_db::Session::open(std::getenv("DATABASE_URL"),
                                         std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(lock);
    // ACCESS EXCLUSIVE is the one mode that also holds back plain reads; a weaker lock would let
    // the run's SELECT pass.
    ASSERT_TRUE((*lock)->execute("BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE"));
    // The run blocks on the locked table, so it needs a thread of its own while the test looks for
    // its backend.
    std::future<JobResult> first = std::async(std::launch::async, [&] { return run(root); });
    // This query holds the table's name in its own text, but it does not wait for a lock, so it
    // never finds itself.
    const std::string waiting = "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
                                "current_database() AND query LIKE '%" + table + "%'";
    ASSERT_TRUE(test_support::wait_until([&] { return !one(waiting).empty(); }, std::chrono::seconds(120)));
    world_->run("SELECT pg_terminate_backend(pid) FROM (" + waiting + ") w");
    // Only after the waiting backend has been ended: if the table were freed first, the read would
    // simply succeed.
    ASSERT_TRUE((*lock)->execute("COMMIT"));
    const JobResult result = first.get();
    EXPECT_TRUE(!result && result.error().kind == JobError::Kind::Passing);
    EXPECT_FALSE(fs::exists(root / ".sync.lock"));
    EXPECT_TRUE(run(root));
    EXPECT_EQ(one("SELECT string_agg(title, ',') FROM knowledge_documents WHERE source_path LIKE '" + root.string() +
                  "/%'"),
              "a.pdf");
  }
}

// A rename or a removal meets the end of its backend (a trigger terminates it at that
// row's write, once): the run does the rest of its changes, then fails as one that may
// pass and frees the folder, and the job's next attempt applies what was left. Seen as
// the documents' titles and the names of the bases below the root.
TEST_F(SyncFolder, ARenameOrRemovalTheDatabaseDidNotTakeIsAppliedByTheNextAttempt) {
  // The expected states read as titles, then '|', then the names of the bases below the root. In
  // each case after_first shows one change still missing and after_next shows it applied.
  const struct {
    std::string step;
    std::string write;   // the statement whose backend ends
    std::string row_is;  // which row, as the trigger sees it
    std::function<void(const fs::path&)> change;
    std::string after_first, after_next;
  } cases[] = {
      {"modified", "UPDATE ON knowledge_documents", "NEW.title = 'b2.pdf'",
       [](const fs::path& root) {
         // Two renames, of which only the second loses its backend: a2.pdf in after_first shows
         // that the other one was still carried out.
         fs::rename(root / "a.pdf", root / "a2.pdf");
         fs::rename(root / "b.pdf", root / "b2.pdf");
       },
       "a2.pdf,b.pdf,c.pdf|sub", "a2.pdf,b2.pdf,c.pdf|sub"},
      {"removed-file", "DELETE ON knowledge_documents", "OLD.title = 'b.pdf'",
       [](const fs::path& root) { fs::remove(root / "b.pdf"); }, "a.pdf,b.pdf,c.pdf|sub", "a.pdf,c.pdf|sub"},
      {"removed-directory", "DELETE ON knowledge_base", "OLD.name = 'sub'",
       [](const fs::path& root) { fs::remove_all(root / "sub"); }, "a.pdf,b.pdf|sub", "a.pdf,b.pdf|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const fs::path root = dir_.path() / ("unapplied-" + c.step);
    for (const std::string name : {"a.pdf", "b.pdf", "sub/c.pdf"})
      write_file(root / name, "%PDF-1.4 " + name + " of " + c.step);
    const std::int64_t kb = make_root(root);
    ASSERT_TRUE(run(root));
    // The documents are completed with rows and points before the change, so the run under test
    // moves or deletes finished documents.
    index_pending(kb);
    c.change(root);
    // The WHEN clause picks the row, so the sequence counts only writes to that one. On a DELETE
    // the function must return OLD: NEW is null there, and a null from a BEFORE trigger would
    // silently skip the deletion.
    world_->run(
        "CREATE SEQUENCE end_once; "
        "CREATE FUNCTION end_backend_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF nextval('end_once') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
        "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER end_backend BEFORE " +
        c.write + " FOR EACH ROW WHEN (" + c.row_is + ") EXECUTE FUNCTION end_backend_once()");
    const JobResult first = run(root);
    // Takes the table from the trigger's own event: "UPDATE ON knowledge_documents" gives " ON
    // knowledge_documents".
    world_->run("DROP TRIGGER end_backend " + c.write.substr(c.write.find(" ON ")) +
                "; DROP FUNCTION end_backend_once(); DROP SEQUENCE end_once");
    const auto tree = [&] {
      return one("SELECT coalesce((SELECT string_agg(title, ',' ORDER BY title) FROM knowledge_documents WHERE " +
                 in_tree(kb) + "), '') || '|' || coalesce((SELECT string_agg(name, ',') FROM knowledge_base WHERE "
                 "root_id = " + std::to_string(kb) + "), '')");
    };
    // For the removed directory, c.pdf's document is already gone while the base "sub" is still
    // there: the rest of the work is kept, not undone.
    EXPECT_EQ(tree(), c.after_first);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, JobError::Kind::Passing);
    EXPECT_FALSE(fs::exists(root / ".sync.lock"));
    EXPECT_TRUE(run(root));
    EXPECT_EQ(tree(), c.after_next);
  }
}

// A synced file that cannot be read (bytes that are no text under a text's name, noise
// under a presentation's, whose damage the upload's check finds) is a failed document
// that says why, without the server's paths, and gets no job; the next run leaves it so.
TEST_F(SyncFolder, AFileThatCannotBeReadIsAFailedDocumentThatSaysWhy) {
  const fs::path root = dir_.path() / "unreadable";
  std::string binary;
  // Gives bytes from 0 to 6 only, with a zero at each i that leaves 10 when divided by 32: i = 10
  // gives 0 where 10 % 7 would have given 3. None of them is a printable character.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 32 == 10 ? 0 : i % 7);
  write_file(root / "binary.txt", binary);
  // The name promises a presentation and the first two letters are those of a zip archive, but
  // nothing after them can be opened as one.
  write_file(root / "noise.pptx", "PK not really a presentation " + binary);
  make_root(root);
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"binary.txt", "The text could not be read"},
      {"noise.pptx", "The file could not be opened; it is damaged or is not a .pptx file"},
  };
  // The second pass finds the failed rows already there. It must neither add another row nor queue
  // a job, and the run itself still succeeds, as a damaged file is no reason to try the job again.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(run(root));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " pass " + std::to_string(pass));
      const std::string where = "source_path = '" + (root / c.name).string() + "'";
      ASSERT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE " + where), "1");
      const std::int64_t id = std::stoll(one("SELECT id FROM knowledge_documents WHERE " + where));
      const std::string status = world_->status(id);
      // Only the start is compared, so the message may go on with details; the next two checks
      // make sure these details name neither the synced folder nor the store.
      EXPECT_EQ(status.rfind("failed|" + c.message, 0), 0u) << status;
      EXPECT_EQ(status.find(dir_.path().string()), std::string::npos) << status;
      EXPECT_EQ(status.find(store_->path().string()), std::string::npos) << status;
      EXPECT_EQ(parse_jobs_of(id), "0");
    }
  }
}

TEST_F(SyncFolder, HeldLockAndMissingFolderChangeNothing) {
  const fs::path root = dir_.path() / "locked";
  write_file(root / "x.pdf", "%PDF");
  // Stands in for a run that is still at work on this folder.
  write_file(root / ".sync.lock", "");
  run(root);
  EXPECT_FALSE(fs::exists(root / ".dunmarsh"));
  // A run that did not take the lock must not remove it, or it would open the folder to others
  // while its holder is still working.
  EXPECT_TRUE(fs::exists(root / ".sync.lock"));
  run(dir_.path() / "missing");
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(SyncFolder, BadMarkerStopsTheRunAndFreesTheLock) {
  const fs::path root = dir_.path() / "bad";
  write_file(root / "x.pdf", "%PDF");
  write_file(root / ".dunmarsh", "{not json");
  run(root);
  // The marker is kept byte for byte, not replaced by a new one, since it is the folder's tie to
  // its base.
  EXPECT_EQ(read_file(root / ".dunmarsh"), "{not json");
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_base WHERE source_path = '" + root.string() + "'"), "0");
}

TEST_F(SyncFolder, FolderWithoutMarkerFillsItsOwnKnowledgeBase) {
  const fs::path root = dir_.path() / "made-by-api";
  write_file(root / "x.pdf", "%PDF-1.4 x");
  world_->run(
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) "
      "VALUES (4040, 8, 'made-by-api', 7, 'api-hash', true, '" +
      root.string() + "')");
  run(root);
  // With no marker in the folder, the hash is taken from the base that already names this path and
  // is then written to disk.
  EXPECT_EQ(marker_hash(root), "api-hash");
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_base WHERE source_path = '" + root.string() + "'"), "1");
  EXPECT_EQ(one("SELECT knowledge_base_id FROM knowledge_documents WHERE title = 'x.pdf' AND source_path = '" +
                (root / "x.pdf").string() + "'"),
            "4040");
}

// A first sync and a move afterwards tell the log each step: the marker read, the
// folder's profile, each added directory's parent, root and path, each uploaded file,
// and the moved file's new parent.
TEST_F(SyncFolder, EachStepOfASyncIsLogged) {
  const fs::path root = dir_.path() / "told";
  pipeline_job_test::make_pdf(root, "p.pdf", 1);
  write_file(root / "sub" / "n.txt", "plain text of n");
  make_root(root);
  // Set up before the first run and kept over the second, so the lines of both are searched
  // together.
  test_support::LogCapture log(100000);
  run(root);
  // Profile::build_from_knowledge_base leaves pending documents out, so p.pdf has to be completed
  // before the move can be seen as one of a known document.
  world_->run("UPDATE knowledge_documents SET status = 'completed' WHERE source_path LIKE '" + root.string() + "/%'");
  fs::rename(root / "p.pdf", root / "sub" / "p.pdf");
  run(root);
  for (const std::string line : std::vector<std::string>{
           ".dunmarsh file found, reading content",
           "Successfully read .dunmarsh file",
           "Building folder profile for: " + root.string(),
           "Starting first pass: calculating directory hashes",
           "Starting second pass: building complete profile",
           "Processing path: " + root.string(),
           "Opening source file: " + (root / "sub" / "n.txt").string(),
           "Converting plain to PDF format",
           "Looking up knowledge base ID for parent hash",
           "Looking up hash for parent directory: " + (root / "sub").string(),
       }) {
    // These lines are known in full beforehand. The ones further down end in hashes, ids or counts
    // that differ from run to run, so only their beginnings are looked for.
    EXPECT_TRUE(log.contains(line)) << line;
  }
  for (const std::string prefix : std::vector<std::string>{
           "Calculated hash for directory " + root.string() + ": ",
           "Directory hash: ",
           "Adding child file hash: ",
           "Built folder profile with ",
           "Local profile details content: {",
           "Looking up parent_kb_id for ",
           "Using root_kb_id Some(\"",
           "Using source path for ",
           "Creating document history record for ID: ",
           "Parent directory hash: Some(\"",
       }) {
    EXPECT_GT(log.count_prefix(prefix), 0u) << prefix;
  }
}

TEST_F(SyncFolder, SubFolderCopiedFromAnotherSyncedFolderGetsAFreshHash) {
  const fs::path first = dir_.path() / "first";
  write_file(first / "inner" / "i.pdf", "%PDF-1.4 i");
  make_root(first);
  run(first);
  const std::string original = marker_hash(first / "inner");
  const fs::path second = dir_.path() / "second";
  fs::create_directories(second);
  // The recursive copy takes the marker along, so two directories now claim the same hash.
  fs::copy(first / "inner", second / "inner", fs::copy_options::recursive);
  make_root(second);
  run(second);
  EXPECT_NE(marker_hash(second / "inner"), original);
  EXPECT_EQ(marker_hash(first / "inner"), original);
  // The base of the first folder keeps its own path; had the copy kept the hash, both directories
  // would lead to this one row.
  EXPECT_EQ(one("SELECT source_path FROM knowledge_base WHERE hash = '" + original + "'"), (first / "inner").string());
  EXPECT_EQ(one("SELECT source_path FROM knowledge_base WHERE hash = '" + marker_hash(second / "inner") + "'"),
            (second / "inner").string());
}

TEST_F(SyncFolder, WithoutLibreOfficeTheRestSyncsAndTheLoopEnds) {
  const fs::path root = dir_.path() / "no-office";
  pipeline_job_test::make_pdf(root, "p.pdf", 1);
  make_root(root);
  write_file(root / "t.txt", "needs converting");
  ::setenv("SOFFICE_PATH", (dir_.path() / "no-soffice").c_str(), 1);
  // SOFFICE_PATH points at a file that does not exist, so every conversion fails to start. The
  // variable is taken away again right after the run, as it holds for the whole process.
  run(root);
  ::unsetenv("SOFFICE_PATH");
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
  const std::string kb = std::to_string(kb_of(root));
  // The text that could not be converted gets no document, while the PDF, which needs no
  // conversion, is recorded as usual.
  EXPECT_EQ(one("SELECT string_agg(title, ',') FROM knowledge_documents WHERE knowledge_base_id = " + kb), "p.pdf");
}

// The files of one run that need converting are converted several at once, as uploads
// are: each conversion waits (a bounded while) for another to have begun before the
// office suite runs, and notes when it met one running. Files of equal content in one folder
// still make one document.
TEST_F(SyncFolder, ConvertedFilesOfARunAreConvertedSeveralAtOnce) {
  const fs::path root = dir_.path() / "at-once";
  for (int i = 0; i < 4; ++i) write_file(root / ("n" + std::to_string(i) + ".txt"), "notes " + std::to_string(i));
  // The same content as n0.txt in the same folder: five files, but four documents and four
  // conversions.
  write_file(root / "same.txt", "notes 0");
  const fs::path begun = dir_.path() / "at-once-begun";
  const fs::path running = dir_.path() / "at-once-running";
  const fs::path met = dir_.path() / "at-once-met";
  for (const auto& d : {begun, running, met}) fs::create_directories(d);
  const fs::path office = dir_.path() / "soffice-meeting";
  // The script works this out again at every check, so it sees the conversions running at that
  // moment.
  const std::string others = "$(ls '" + running.string() + "' | wc -l)";
  // $$ is the script's process id and gives each conversion its own file names. The wait ends
  // after 200 rounds of 0.1 s, about 20 s, so conversions done one by one would finish without a
  // note in `met` and fail the test, not hang it. The suite's exit code is saved before the
  // clean-up, so the sync sees the real outcome.
  write_file(office, "#!/bin/sh\ntouch '" + begun.string() + "/'$$ '" + running.string() + "/'$$\nfor i in $(seq 200); do [ " +
                         others + " -ge 2 ] && break; sleep 0.1; done\n[ " + others + " -ge 2 ] && touch '" +
                         met.string() + "/'$$\n/usr/bin/soffice \"$@\"\nrc=$?\nrm -f '" + running.string() +
                         "/'$$\nexit $rc\n");
  fs::permissions(office, fs::perms::owner_all);
  ::setenv("SOFFICE_PATH", office.c_str(), 1);
  make_root(root);
  run(root);
  ::unsetenv("SOFFICE_PATH");
  const std::string kb = std::to_string(kb_of(root));
  EXPECT_EQ(one("SELECT count(*) FROM knowledge_documents WHERE status = 'pending' AND knowledge_base_id = " + kb),
            "4");
  // Four starts for five files: the two of equal content were converted once.
  EXPECT_EQ(std::distance(fs::directory_iterator(begun), fs::directory_iterator()), 4);
  EXPECT_GE(std::distance(fs::directory_iterator(met), fs::directory_iterator()), 2);
  EXPECT_EQ(one("SELECT count(DISTINCT hash_md5) FROM knowledge_documents WHERE knowledge_base_id = " + kb), "4");
}

// A synced text is opened once when the folder is walked (for its content hash) and once
// more for both its refusal and its conversion; the office suite reads a copy of its own.
TEST_F(SyncFolder, ASyncedTextIsReadOnceForItsRefusalAndItsConversion) {
  const fs::path root = dir_.path() / "read-once";
  const fs::path notes = root / "notes.txt";
  write_file(notes, "notes read once");
  make_root(root);
  // Non-blocking, so the reading loop below ends when the queue is empty instead of waiting for
  // another event. The watch is added after the file is written, so only the run's own opens are
  // counted.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Its closes too: the kernel folds an open into the one before it while unread.
  ASSERT_GE(::inotify_add_watch(watch, notes.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  run(root);
  int opens = 0;
  // The buffer is read through inotify_event pointers and so needs that type's alignment.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    // One read may return several events of different lengths. Each is a header followed by `len`
    // bytes of name, so the step has to be worked out from the event itself.
    for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ? 1 : 0;
  }
  ::close(watch);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(one("SELECT status FROM knowledge_documents WHERE source_path = '" + notes.string() + "'"), "pending");
}

// Starts the coroutine by hand rather than through run(), which has no way to cancel it and
// returns only at the end.
TEST_F(SyncFolder, StoppedRunRemovesItsLock) {
  const fs::path root = dir_.path() / "stopped";
  write_file(root / "x.pdf", "%PDF-1.4 stopped");
  make_root(root);
  // With ten minutes between checks the run is sure to be still waiting when the stop arrives.
  conf::update_config([](conf::Config& c) { c.attempt_interval = 600; });
  boost::asio::io_context io;
  boost::asio::cancellation_signal stop;
  // A plain bool is enough: the runner thread writes it and the test reads it only after join().
  // The next test reads its flag while the thread runs and so uses an atomic.
  bool ended = false;
  boost::asio::co_spawn(
      io, sync_folder(task::SyncFolderIdentity{7, 8, root.string()}, *conn_),
      boost::asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr, JobResult) { ended = true; }));
  std::thread runner([&] { io.run(); });
  // The run waits in its settle loop once the file's document exists.
  test_support::wait_until(
      [&] {
        return one("SELECT count(*) FROM knowledge_documents WHERE source_path = '" + (root / "x.pdf").string() +
                   "'") == "1";
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(root / ".sync.lock"));
  // The run tells the document list how many files it found.
  const auto held = running_sync(root.string());
  // running_sync finds the run by the folder's path, as long as it is under way.
  EXPECT_TRUE(held.running);
  EXPECT_EQ(held.files_seen, std::optional<std::int64_t>(1));
  // A cancellation signal may not be used from two threads at once, so the stop is posted to the
  // context's own thread, where the coroutine runs.
  boost::asio::post(io, [&] { stop.emit(boost::asio::cancellation_type::terminal); });
  // io.run() returns once no work is left, so the join also shows that the cancelled run really
  // came to its end.
  runner.join();
  conf::update_config([](conf::Config& c) { c.attempt_interval = 0; });
  EXPECT_TRUE(ended);
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
}

// A run waits for the documents it made, checking every second for ten minutes here; a
// document that fails (its parse found the file damaged) ends the wait for it, so the
// lock goes at the next check and the folder's next changes are synced.
TEST_F(SyncFolder, AFailedDocumentEndsTheRunsWaitForIt) {
  const fs::path root = dir_.path() / "fails";
  write_file(root / "ok.pdf", "%PDF-1.4 fine");
  write_file(root / "damaged.pdf", "%PDF-1.4 damaged");
  const std::int64_t kb = make_root(root);
  // 600 checks, one second apart: long enough that an early end can only come from the documents'
  // states.
  conf::update_config([](conf::Config& c) {
    c.attempt_interval = 1;
    c.max_attempts = 600;
  });
  boost::asio::io_context io;
  boost::asio::cancellation_signal stop;
  std::atomic<bool> ended = false;
  boost::asio::co_spawn(
      io, sync_folder(task::SyncFolderIdentity{7, 8, root.string()}, *conn_),
      boost::asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr, JobResult) { ended = true; }));
  std::thread runner([&] { io.run(); });
  // Gives an empty string until the run has recorded the file, which is what the wait below looks
  // for.
  const auto document = [&](const std::string& name) {
    return one("SELECT id FROM knowledge_documents WHERE source_path = '" + (root / name).string() + "'");
  };
  ASSERT_TRUE(test_support::wait_until([&] { return !document("damaged.pdf").empty() && !document("ok.pdf").empty(); },
                                       std::chrono::seconds(20), std::chrono::milliseconds(50)));
  complete(std::stoll(document("ok.pdf")), kb, "ok.pdf");
  // Still waiting for the other one through its next checks.
  EXPECT_FALSE(test_support::wait_until([&] { return ended.load(); }, std::chrono::milliseconds(1500),
                                        std::chrono::milliseconds(50)));
  EXPECT_TRUE(fs::exists(root / ".sync.lock"));
  world_->run("UPDATE knowledge_documents SET status = 'failed', status_message = 'damaged' WHERE id = " +
              document("damaged.pdf"));
  // At its next check (a second here), not at the end of its ten minutes; a busy machine
  // may hold a check back a few seconds.
  EXPECT_TRUE(test_support::wait_until([&] { return ended.load(); }, std::chrono::seconds(30),
                                       std::chrono::milliseconds(50)));
  EXPECT_FALSE(fs::exists(root / ".sync.lock"));
  // Reached with the run still going only when the expectation above failed; the stop then keeps
  // join() from waiting out the rest of the ten minutes.
  if (!ended) boost::asio::post(io, [&] { stop.emit(boost::asio::cancellation_type::terminal); });
  runner.join();
  // Back to the suite's values, as any later run() would otherwise wait for its documents.
  conf::update_config([](conf::Config& c) {
    c.attempt_interval = 0;
    c.max_attempts = 0;
  });
}

TEST_F(SyncFolder, KnowledgeBaseProfileReadsEveryPage) {
  // A root with 120 bases below it (one level and two) and 230 documents in one of them,
  // of which the pending ones are left out.
  world_->run(
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES "
      "(6000, 8, 'big', 7, 'big-root', true, '/big'); "
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path, "
      "parent_id, root_id) SELECT 6000 + g, 8, 'k' || g, 7, 'big-' || g, true, '/big/k' || g, "
      "CASE WHEN g <= 60 THEN 6000 ELSE 6000 + g - 60 END, 6000 FROM generate_series(1, 120) g; "
      "INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, "
      "created_by_user_id, status, hash_md5, source_path, created_at) SELECT 6001, 'd' || g, 'file_upload', "
      "'pdf', 'token', 7, CASE WHEN g % 10 = 0 THEN 'pending'::document_status WHEN g % 10 = 1 THEN "
      "'failed'::document_status ELSE 'completed'::document_status END, 'big-doc-' || g, '/big/k1/d' || g, "
      "'2026-01-01'::timestamptz FROM generate_series(1, 230) g");
  test_support::LogCapture log(100000);
  // Bases 6001 to 6060 lie under the root and 6061 to 6120 one below each of these, so k61 is a
  // child of k1. Of the 230 documents in k1, 23 are pending, 23 failed and 184 completed, which
  // leaves 207 to read. All share one created_at, so the time alone does not put them in a fixed
  // order across pages.
  auto p = Profile::build_from_knowledge_base(seaorm_db::get_db(), 7, 8, std::string("big-root"));
  ASSERT_TRUE(p) << p.error().display();
  // Every list is read until a page comes back empty, and the build says what it does.
  for (const std::string line : {
           "Building Profile from knowledge base for user: Some(7), hash: Some(\"big-root\")",
           "Building knowledge base profile for user: 7, hash: Some(\"big-root\")",
           "Querying root knowledge base by hash: Some(\"big-root\")",
           "Found root knowledge base: ID 6000, Name big",
           "Set root_id to: Some(\"6000\")",
           "Starting paginated query for child knowledge bases",
           "Querying page 3 of child knowledge bases",
           "Page 2 returned 20 results",
           "Page 3 returned 0 results",
           "No more child knowledge bases found, breaking pagination loop",
           "Found total 120 child knowledge bases",
           "Processing 121 total knowledge bases",
           "Building ID to hash mapping",
           "Mapping KB ID 6001 -> Hash big-1",
           "Building parent-child relationships",
           "Processing KB k61 (ID 6061)",
           "Looking up parent ID 6001 in ID map",
           "Found parent hash big-1 for KB k61",
           "Added child big-61 to parent big-1",
           "Processing knowledge bases and documents",
           "Processing KB: k1 (ID 6001)",
           "Found 1 child knowledge bases for KB k1",
           "Inserting KB profile for hash big-1",
           "Processing documents for KB k1",
           "Querying page 4 of documents for KB 6001",
           "Page 3 returned 7 documents",
           "Page 4 returned 0 documents",
           "No more documents found for KB 6001",
           "Processing document: d11",
           "Processed 207 documents for KB k1",
           "Processed 0 documents for KB k2",
           "Storing hierarchy for KB big-1 with 208 children",
           "Built hierarchical knowledge base profile with 328 entries",
           "Profile built with 328 details and 121 hierarchy entries",
       }) {
    // The page counts follow from pages of 100: 120 bases come as 100, 20 and 0, and 207 documents
    // as 100, 100, 7 and 0.
    EXPECT_TRUE(log.contains(line)) << line;
  }
  EXPECT_EQ(log.count_prefix("Hierarchy structure: {"), 1u);
  EXPECT_EQ(log.count_prefix("KB profile details content: {\n    \""), 1u);
  // The first empty page ends the reading; no further one is asked for.
  EXPECT_FALSE(log.contains("Querying page 4 of child knowledge bases"));
  EXPECT_EQ(p->root_id, "6000");
  // The root, the bases below it and the documents that are not pending: 328 entries, the number
  // the log gives too.
  EXPECT_EQ(p->details.size(), 1u + 120u + 207u);
  // Every base has an entry in the hierarchy, even those with neither child bases nor documents.
  EXPECT_EQ(p->hierarchy.size(), 121u);
  EXPECT_EQ(p->hierarchy.at("big-root").size(), 60u);
  EXPECT_EQ(p->hierarchy.at("big-1").size(), 1u + 207u);  // its child base first, then its documents
  EXPECT_EQ(p->hierarchy.at("big-1").front(), "big-61");
  // A document's key joins its content hash with its base's hash, so equal files in two bases keep
  // separate entries. Failed documents are part of the profile; only the pending ones, such as
  // big-doc-10, are missing.
  EXPECT_EQ(p->details.at(file_key("big-doc-11", "big-1")).status, seaorm_db::entities::DocumentStatus::Failed);
  EXPECT_EQ(p->details.at(file_key("big-doc-11", "big-1")).knowledge_base_id, "6001");
  EXPECT_EQ(p->details.count(file_key("big-doc-10", "big-1")), 0u);
  // Another user's hash, and no hash, give an empty profile.
  EXPECT_TRUE(Profile::build_from_knowledge_base(seaorm_db::get_db(), 9, 8, std::string("big-root"))->details.empty());
  EXPECT_TRUE(Profile::build_from_knowledge_base(seaorm_db::get_db(), 7, 8, std::nullopt)->details.empty());
}

}  // namespace
