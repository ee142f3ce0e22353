// Adding one document through POST "/knowledge_documents/upload" (multipart) and
// "/upload/local" (the desktop bridge's JSON form), against a real database, the
// PostgreSQL job queue and real LibreOffice: stored files, rows, history and jobs,
// duplicates, conversions, refusals and a queue that cannot be reached.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "kb_points.hpp"
#include "kb_world.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "pipeline_job/stored_files.hpp"
#include "server/refused_uploads.hpp"
#include "test_support/full_log_disk.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/office_files.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"
#include "utils/str.hpp"

namespace {

using namespace kb_test;
namespace fs = std::filesystem;

const std::string kUpload = "/v1/api/knowledge_documents/upload";
const std::string kLocal = "/v1/api/knowledge_documents/upload/local";
const std::string kBoundary = "XyZ-boundary-42";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fixture(const std::string& name) {
  return read_file(fs::path(std::getenv("VELMORA_SOURCE_DIR")) / "libs/server/tests/fixtures" / name);
}

std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string paper_pdf() {
  return read_file(fs::path(std::getenv("VELMORA_SOURCE_DIR")) / "libs/fendrel-sys/tests/fixtures/paper.pdf");
}

struct Part {
  std::string name;
  std::string body;
  std::string file_name;  // none when empty
  std::string content_type;
};

std::string form(const std::vector<Part>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += "--" + kBoundary + "\r\nContent-Disposition: form-data";
    if (!p.name.empty()) out += "; name=\"" + p.name + "\"";
    if (!p.file_name.empty()) out += "; filename=\"" + p.file_name + "\"";
    out += "\r\n";
    if (!p.content_type.empty()) out += "Content-Type: " + p.content_type + "\r\n";
    out += "\r\n" + p.body + "\r\n";
  }
  return out + "--" + kBoundary + "--\r\n";
}

Reply multipart(const World& w, const std::string& key, const std::vector<Part>& parts) {
  return w.call(http::verb::post, kUpload, key, form(parts), "multipart/form-data; boundary=" + kBoundary);
}
Reply multipart(const std::string& key, const std::vector<Part>& parts) { return multipart(World::get(), key, parts); }

std::string local_body(const std::string& params, const std::string& name, const std::string& bytes) {
  nlohmann::json data = nlohmann::json::array();
  for (unsigned char b : bytes) data.push_back(b);
  return nlohmann::json({{"params", params}, {"name", name}, {"data", data}}).dump();
}

std::string file_params(std::int64_t kb, const std::string& purposes = R"(["knowledge_qa"])") {
  return R"({"team_id":"100","knowledge_base_id":")" + std::to_string(kb) + R"(","document_purpose":)" + purposes +
         R"(,"tags":["t"],"upload_type":{"type":"file"}})";
}

std::int64_t documents() { return World::get().count("SELECT count(*) FROM knowledge_documents"); }
// Every file stored under the upload folder.
std::set<std::string> stored_files() {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(World::get().files(), ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file()) out.insert(it->path().string());
  return out;
}
std::int64_t parse_jobs() {
  return std::stoll(World::get().queue_scalar("SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%ParseDoc'"));
}
std::int64_t text_jobs() {
  return std::stoll(World::get().queue_scalar("SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%TextChunk'"));
}

class Upload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& w = World::get();
    w.base(9001, kT1, kAlice, "uploads");
    w.base(9002, kT2, kBob, "bob uploads");
    w.base(9003, kT1, kAlice, "conversions");
    Points::get();  // the vector store the duplicate look-up asks, set before its first use
  }
};

TEST_F(Upload, PdfIsStoredRecordedAndQueuedOnceWhateverRouteBringsIt) {
  auto& w = World::get();
  const std::string pdf = paper_pdf();
  const std::string md5 = utils::str::md5sum(pdf);
  auto r = multipart(kAliceKey, {{"file", pdf, "paper.pdf", "application/pdf"}, {"params", file_params(9001)}});
  ASSERT_EQ(r.status, 200u) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["message"], "Upload Success.");
  const auto& d = j["data"];
  const std::string id = d["id"];
  const fs::path stored = fs::path(w.files()) / "files/10/9001/pdf" / md5 / "paper.pdf";
  EXPECT_TRUE(read_file(stored) == pdf);  // stored anew
  EXPECT_EQ(d["title"], "paper.pdf");
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["tmp_path"], stored.string());
  EXPECT_EQ(d["source_path"], stored.string());
  EXPECT_EQ(d["hash_md5"], md5);
  EXPECT_EQ(d["doc_type"], "pdf");
  EXPECT_EQ(d["file_size"], pdf.size());
  EXPECT_EQ(d["knowledge_base_id"], "9001");
  EXPECT_EQ(w.scalar("SELECT string_agg(status::text || ':' || coalesce(status_message, 'NULL'), ',') FROM "
                     "knowledge_document_history WHERE document_id = " +
                     id),
            "pending:");
  EXPECT_EQ(w.queue_scalar("SELECT payload::text FROM apalis_jobs WHERE job_type LIKE '%ParseDoc'"),
            R"({"identity": {"team_id": 100, "user_id": 10, "knowledge_base_id": 9001, "knowledge_document_id": )" +
                id + R"(}, "parse_type": "Create"})");
  EXPECT_EQ(parse_jobs(), 1);

  // The same bytes through the bridge's route: the stored document, purposes merged.
  auto again = w.call(http::verb::post, kLocal, kAliceKey,
                      local_body(file_params(9001, R"(["summarization"])"), "copy.pdf", pdf));
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.json()["data"]["id"], id);
  EXPECT_EQ(again.json()["data"]["purposes"], nlohmann::json({"knowledge_qa", "summarization"}));
  EXPECT_EQ(parse_jobs(), 1);
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = 9001"), 1);
}

// A document that failed (here after its working file was settled away, as a failed
// chunk run leaves it) is parsed again when its bytes come again: the same row, the
// file stored anew, status pending with its history row, and a new parse job.
TEST_F(Upload, AFailedDocumentsBytesAddedAgainAreParsedAgain) {
  auto& w = World::get();
  const std::string pdf = paper_pdf() + "\n% a copy failed once\n";
  auto first = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "failed.pdf", pdf));
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string id = first.json()["data"]["id"];
  const fs::path stored = first.json()["data"]["tmp_path"].get<std::string>();
  fs::remove(stored);
  w.exec("UPDATE knowledge_documents SET status = 'failed', status_message = 'vector size 3 does not match', "
        "tmp_path = '' WHERE id = " + id);
  const auto jobs = parse_jobs();

  auto again = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "failed.pdf", pdf));
  ASSERT_EQ(again.status, 200u) << again.body;
  const auto d = again.json()["data"];
  EXPECT_EQ(d["id"], id);
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["tmp_path"], stored.string());
  EXPECT_TRUE(read_file(stored) == pdf);  // stored anew
  EXPECT_EQ(parse_jobs(), jobs + 1);
  EXPECT_EQ(w.scalar("SELECT status::text FROM knowledge_document_history WHERE document_id = " + id +
                     " ORDER BY id DESC LIMIT 1"),
            "pending");

  // Added once more while it waits for its parse: answered as it stands, nothing queued.
  auto pending = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "failed.pdf", pdf));
  ASSERT_EQ(pending.status, 200u) << pending.body;
  EXPECT_EQ(pending.json()["data"]["id"], id);
  EXPECT_EQ(parse_jobs(), jobs + 1);
}

// The bytes of a document added again while that document is deleted, whether it failed
// (parsed again from the upload) or waits for its parse (answered as it stands): the
// upload is answered with a document, never refused or told that it is gone, and what
// stays is whole: no row (the deletion came last) or one pending row whose stored file
// holds the bytes, and no other file.
TEST_F(Upload, BytesAddedWhileTheirDocumentIsDeletedAreStoredAsANewDocument) {
  auto& w = World::get();
  for (const bool failed : {true, false})
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(failed ? "failed" : "pending") + " round " + std::to_string(round));
      const std::string pdf = paper_pdf() + "\n% deleted while added again, " + (failed ? "failed" : "pending") +
                              " round " + std::to_string(round) + "\n";
      const auto files = stored_files();
      auto first = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "doomed.pdf", pdf));
      ASSERT_EQ(first.status, 200u) << first.body;
      const std::string id = first.json()["data"]["id"];
      if (failed) w.exec("UPDATE knowledge_documents SET status = 'failed' WHERE id = " + id);
      Reply deleted, added;
      std::latch start(2);
      std::thread deleting([&] {
        start.arrive_and_wait();
        deleted = w.call(http::verb::delete_, "/v1/api/knowledge_documents/delete_batch", kAliceKey,
                         R"({"ids":[")" + id + R"("]})");
      });
      std::thread adding([&] {
        start.arrive_and_wait();
        added = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "doomed.pdf", pdf));
      });
      deleting.join();
      adding.join();
      ASSERT_EQ(deleted.status, 200u) << deleted.body;
      ASSERT_EQ(added.status, 200u) << added.body;
      const std::string in_base =
          "FROM knowledge_documents WHERE knowledge_base_id = 9001 AND hash_md5 = '" + utils::str::md5sum(pdf) + "'";
      auto now = stored_files();
      for (const auto& f : files) now.erase(f);
      if (w.count("SELECT count(*) " + in_base) == 0) {
        EXPECT_EQ(added.json()["data"]["id"], id);  // answered before the deletion came
        EXPECT_TRUE(now.empty()) << *now.begin();
        continue;
      }
      EXPECT_EQ(added.json()["data"]["id"], w.scalar("SELECT id " + in_base));
      EXPECT_EQ(w.scalar("SELECT status::text " + in_base), "pending");
      const std::string kept = w.scalar("SELECT tmp_path " + in_base);
      EXPECT_EQ(now, std::set<std::string>{kept});
      EXPECT_TRUE(read_file(kept) == pdf);
    }
}

// The bytes of a failed document added again under another name and kind are that
// file: the row takes its title, kind and stored paths, so its parse reads what was added.
TEST_F(Upload, AFailedDocumentsBytesAddedUnderAnotherNameAreReadAsTheNewFile) {
  auto& w = World::get();
  const std::string bytes = "Jahr,Umsatz\n2023,143\n";
  auto first = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "a.csv", bytes));
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string id = first.json()["data"]["id"];
  w.exec("UPDATE knowledge_documents SET status = 'failed', status_message = 'no rows' WHERE id = " + id);
  auto markdown = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "c.md", "# other\n"));
  ASSERT_EQ(markdown.status, 200u) << markdown.body;

  auto again = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "b.md", bytes));
  ASSERT_EQ(again.status, 200u) << again.body;
  const auto d = again.json()["data"];
  EXPECT_EQ(d["id"], id);
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["title"], "b.md");
  EXPECT_EQ(d["doc_type"], markdown.json()["data"]["doc_type"]);
  const fs::path tmp = d["tmp_path"].get<std::string>();
  EXPECT_EQ(tmp.filename(), "b.pdf");
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_EQ(d["source_path"], tmp.string());
}

// One new file added eight times at the same moment, as a double click, a retry after a
// slow answer or two members adding one paper under their own names make it: every caller
// gets the one document, and there is one row, one parse job and one stored file (the
// document's own, with its converted copy when it needs one) each round.
TEST_F(Upload, TheSameNewFileAddedEightTimesAtOnceMakesOneDocument) {
  auto& w = World::get();
  const struct {
    const char* extension;
    std::string bytes;
    std::size_t kept_files;  // the stored file, and its converted copy
  } cases[] = {{".pdf", paper_pdf() + "\n% added at once", 1},
               {".txt", "notes added at once\n", 2},
               {".md", "# Notes\n\nadded at once\n", 2},
               {".csv", "Jahr,Umsatz\n2025,160\n", 2}};
  for (const auto& c : cases)
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.extension) + " round " + std::to_string(round));
      const std::string bytes = c.bytes + ", round " + std::to_string(round) + "\n";
      const std::string md5 = utils::str::md5sum(bytes);
      const auto jobs = parse_jobs();
      const auto files = stored_files();
      std::vector<Reply> replies(8);
      std::latch start(static_cast<std::ptrdiff_t>(replies.size()));
      std::vector<std::thread> callers;
      for (std::size_t i = 0; i < replies.size(); ++i)
        callers.emplace_back([&, i] {
          const std::string name = (i % 2 == 0 ? "racing" : "racing (copy " + std::to_string(i) + ")") + c.extension;
          start.arrive_and_wait();
          replies[i] = i % 4 < 2 ? multipart(kAliceKey, {{"params", file_params(9001)}, {"file", bytes, name}})
                                 : w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), name, bytes));
        });
      for (auto& t : callers) t.join();
      ASSERT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = 9001 AND hash_md5 = '" +
                        md5 + "'"),
                1);
      const std::string id =
          w.scalar("SELECT id FROM knowledge_documents WHERE knowledge_base_id = 9001 AND hash_md5 = '" + md5 + "'");
      for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(r.json()["message"], "Upload Success.");
        EXPECT_EQ(r.json()["data"]["id"], id);
      }
      EXPECT_EQ(parse_jobs(), jobs + 1);
      const std::string kept = w.scalar("SELECT tmp_path FROM knowledge_documents WHERE id = " + id);
      auto now = stored_files();
      for (const auto& f : files) now.erase(f);
      EXPECT_EQ(now.size(), c.kept_files);
      EXPECT_EQ(now.count(kept), 1u);
      if (c.kept_files == 1) EXPECT_TRUE(read_file(kept) == bytes);
    }
}

// Sessions that hold what the callers of a race meet until released: an advisory lock
// (which the tests' triggers wait for) and the queue's table, locked. `waiting` counts
// the callers that wait for a lock.
class Held {
 public:
  Held(const World& w, bool queue_too) : w_(w) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    main_ = std::move(*seaorm_db::Session::open(w.database_url(), deadline));
    EXPECT_TRUE(main_->execute("SELECT pg_advisory_lock(4711)"));
    if (!queue_too) return;
    queue_ = std::move(*seaorm_db::Session::open(test_support::PgCluster::shared().url(w.queue_database()), deadline));
    EXPECT_TRUE(queue_->execute("BEGIN; LOCK TABLE apalis_jobs IN ACCESS EXCLUSIVE MODE"));
  }
  ~Held() { release(); }
  std::int64_t waiting() const {
    return std::stoll(test_support::PgCluster::shared().query_one(
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname IN ('" + w_.database() +
        "', '" + w_.queue_database() + "')"));
  }
  void release() {
    if (queue_) EXPECT_TRUE(queue_->execute("COMMIT"));
    if (main_) EXPECT_TRUE(main_->execute("SELECT pg_advisory_unlock(4711)"));
    main_.reset();
    queue_.reset();
  }

 private:
  const World& w_;
  std::unique_ptr<seaorm_db::Session> main_;
  std::unique_ptr<seaorm_db::Session> queue_;
};

// A trigger on the documents' table, dropped with its function at the end of the scope.
class Trigger {
 public:
  Trigger(const World& w, const std::string& when, const std::string& body) : w_(w) {
    w.exec("CREATE FUNCTION held_step() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + body + " END $$");
    w.exec("CREATE TRIGGER held_step BEFORE " + when +
           " ON knowledge_documents FOR EACH ROW EXECUTE FUNCTION held_step()");
  }
  ~Trigger() {
    w_.exec("DROP TRIGGER held_step ON knowledge_documents");
    w_.exec("DROP FUNCTION held_step()");
  }

 private:
  const World& w_;
};

// The database refuses the first `refused` removals of documents, as a restarting server
// does; `asked()` counts the removals asked for.
class RefusedRemovals {
 public:
  RefusedRemovals(const World& w, int refused) : w_(w) {
    w.exec("CREATE SEQUENCE removals");
    trigger_.emplace(w, "DELETE",
                     "IF nextval('removals') <= " + std::to_string(refused) +
                         " THEN RAISE EXCEPTION 'the database system is shutting down' USING ERRCODE = "
                         "'admin_shutdown'; END IF; RETURN OLD;");
  }
  ~RefusedRemovals() {
    trigger_.reset();
    w_.exec("DROP SEQUENCE removals");
  }
  std::string asked() const { return w_.scalar("SELECT last_value FROM removals"); }

 private:
  const World& w_;
  std::optional<Trigger> trigger_;
};

// What `uploads` returns, run while the queue's database refuses connections (a stopped
// queue).
template <class Uploads>
auto with_the_queue_away(const World& w, Uploads uploads) {
  auto& pg = test_support::PgCluster::shared();
  pg.query_one("ALTER DATABASE " + w.queue_database() + " ALLOW_CONNECTIONS false");
  pg.query_one("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + w.queue_database() + "'");
  auto answers = uploads();
  pg.query_one("ALTER DATABASE " + w.queue_database() + " ALLOW_CONNECTIONS true");
  return answers;
}

// Where the ids of refused uploads' rows still to remove are kept.
fs::path refused_list() { return fs::path(World::get().files()) / "refused-uploads"; }

// A queued text or web page (`upload_type`) for knowledge base 9001.
Reply queued_upload(const std::string& upload_type) {
  return multipart(
      kAliceKey,
      {{"params", R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":[],"tags":[],"upload_type":)" +
                      upload_type + R"(,"is_async":true})"}});
}

// Eight callers adding at once the content of a document to be processed again (it failed,
// or it was left pending without a job) make one job for it: one takes it, the others are
// answered with it.
TEST_F(Upload, ADocumentEightCallersTakeAgainAtOnceGetsOneJob) {
  auto& w = World::get();
  const std::string pdf = paper_pdf() + "\n% taken again at once\n";
  const std::string pasted =
      R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":[],"tags":[],"upload_type":{"type":"text","content":"taken again at once"},"is_async":true})";
  const auto add_file = [&] {
    return w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "again.pdf", pdf));
  };
  const auto add_text = [&] { return multipart(kAliceKey, {{"params", pasted}}); };
  const auto fail_it = [&](const std::string& id) {
    w.exec("UPDATE knowledge_documents SET status = 'failed', status_message = 'failed once' WHERE id = " + id);
  };
  const auto drop_its_job = [&](const std::string&) {
    w.queue_scalar("UPDATE apalis_jobs SET status = 'Done' WHERE status = 'Pending'");
  };
  const struct {
    const char* name;
    std::function<Reply()> add;
    std::function<void(const std::string&)> leave;
    std::function<std::int64_t()> jobs;
  } cases[] = {{"failed file", add_file, fail_it, parse_jobs},
               {"file left pending without a job", add_file, drop_its_job, parse_jobs},
               {"failed pasted text", add_text, fail_it, text_jobs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = c.add();
    ASSERT_EQ(first.status, 200u) << first.body;
    const std::string id = first.json()["data"]["id"];
    c.leave(id);
    const auto jobs = c.jobs();
    std::vector<Reply> replies(8);
    std::atomic<std::int64_t> answered = 0;
    {
      // No failed document is reopened, and no job queued, until every caller has read it.
      const Trigger reopen(w, "UPDATE",
                           "IF OLD.status = 'failed' AND NEW.status <> 'failed' THEN PERFORM "
                           "pg_advisory_xact_lock_shared(4711); END IF; RETURN NEW;");
      Held held(w, true);
      std::latch start(static_cast<std::ptrdiff_t>(replies.size()));
      std::vector<std::thread> callers;
      for (std::size_t i = 0; i < replies.size(); ++i)
        callers.emplace_back([&, i] {
          start.arrive_and_wait();
          replies[i] = c.add();
          ++answered;
        });
      EXPECT_TRUE(test_support::wait_until([&] { return held.waiting() + answered == 8; }, std::chrono::seconds(120)));
      held.release();
      for (auto& t : callers) t.join();
    }
    for (const auto& r : replies) {
      ASSERT_EQ(r.status, 200u) << r.body;
      EXPECT_EQ(r.json()["data"]["id"], id);
    }
    EXPECT_EQ(c.jobs(), jobs + 1);
    EXPECT_EQ(w.scalar("SELECT status::text FROM knowledge_documents WHERE id = " + id), "pending");
  }
}

// Two callers of the same new file: the one that wrote the stored file (and made its
// converted copy) is refused its row for a cause that may pass, while the other, which
// found the files, records its document. That document keeps its files.
TEST_F(Upload, AFileAnotherCallersDocumentNamesOutlivesTheRefusalOfTheCallerThatWroteIt) {
  auto& w = World::get();
  const struct {
    const char* name;
    std::string bytes;
    std::size_t kept_files;
  } cases[] = {{"shared.pdf", paper_pdf() + "\n% shared by two callers\n", 1},
               {"shared.txt", "notes shared by two callers\n", 2}};
  // Every insert waits for the held lock; the writer's is then refused.
  const Trigger refuse(w, "INSERT",
                       "PERFORM pg_advisory_xact_lock_shared(4711); IF 'refused' = ANY(NEW.tags) THEN RAISE "
                       "EXCEPTION 'the insert is refused'; END IF; RETURN NEW;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto files = stored_files();
    const std::string refused_params =
        R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["knowledge_qa"],"tags":["refused"],"upload_type":{"type":"file"}})";
    Reply writer, finder;
    Held held(w, false);
    std::thread first(
        [&] { writer = w.call(http::verb::post, kLocal, kAliceKey, local_body(refused_params, c.name, c.bytes)); });
    ASSERT_TRUE(test_support::wait_until([&] { return held.waiting() == 1; }, std::chrono::seconds(120)));
    std::thread second(
        [&] { finder = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), c.name, c.bytes)); });
    ASSERT_TRUE(test_support::wait_until([&] { return held.waiting() == 2; }, std::chrono::seconds(120)));
    held.release();
    first.join();
    second.join();
    ASSERT_EQ(writer.status, 500u) << writer.body;
    ASSERT_EQ(finder.status, 200u) << finder.body;
    EXPECT_EQ(finder.json()["message"], "Upload Success.");
    const std::string kept = finder.json()["data"]["tmp_path"];
    EXPECT_TRUE(fs::exists(kept)) << kept;
    auto now = stored_files();
    for (const auto& f : files) now.erase(f);
    EXPECT_EQ(now.size(), c.kept_files);
  }
}

// A completed document is answered as it stands while the vector store holds its points;
// once they are gone (the vector data removed, or the collection itself) its bytes
// added again parse it again under its id.
TEST_F(Upload, ACompletedDocumentWhosePointsAreGoneIsParsedAgainWhenItsBytesComeAgain) {
  auto& w = World::get();
  auto& points = Points::get();
  const struct {
    const char* name;
    bool remove_points;
    bool remove_collection;
    bool parsed_again;
  } cases[] = {
      {"points in place", false, false, false},
      {"points removed", true, false, true},
      {"collection removed", false, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = paper_pdf() + "\n% completed copy " + std::to_string(++n) + "\n";
    auto first = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "done.pdf", pdf));
    ASSERT_EQ(first.status, 200u) << first.body;
    const std::string id = first.json()["data"]["id"];
    w.exec("UPDATE knowledge_documents SET status = 'completed', tmp_path = '' WHERE id = " + id);
    w.exec("INSERT INTO knowledge_chunks (document_id, chunk_id, chunk_index, chunk_text) VALUES (" + id +
           ", 'chunk-of-" + id + "', 0, 'text')");
    points.add(9003, std::stoll(id));
    if (c.remove_points) {
      auto removed = points.client().delete_points_by_documents(points.collection(), {{std::stoll(id), 9003}});
      ASSERT_TRUE(removed.has_value()) << removed.error().text();
    }
    const std::string collection = points.collection();
    if (c.remove_collection)
      conf::update_config([](conf::Config& cfg) { cfg.qdrant_chunk_collection_name = "removed-chunk-collection"; });
    const auto jobs = parse_jobs();

    auto again = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9003), "done.pdf", pdf));
    conf::update_config([&](conf::Config& cfg) { cfg.qdrant_chunk_collection_name = collection; });
    ASSERT_EQ(again.status, 200u) << again.body;
    const auto d = again.json()["data"];
    EXPECT_EQ(d["id"], id);
    EXPECT_EQ(d["status"], c.parsed_again ? "pending" : "completed");
    EXPECT_EQ(parse_jobs(), jobs + (c.parsed_again ? 1 : 0));
  }
}

TEST_F(Upload, RefusalsWriteNothing) {
  auto& w = World::get();
  struct Case {
    const char* name;
    std::function<Reply()> send;
    unsigned status;
    std::string text;  // envelope message, or the plain body's start
  };
  const std::string pdf = "%PDF-1.4 tiny";
  auto json_params = [](const std::string& p) { return Part{"params", p}; };
  const auto queued_text = [&](const std::string& team, const std::string& kb) {
    return multipart(kAliceKey, {json_params(R"({"team_id":")" + team + R"(","knowledge_base_id":")" + kb +
                                             R"(","document_purpose":[],"tags":[],"upload_type":{"type":"text","content":"words"},"is_async":true})")});
  };
  const std::vector<Case> cases = {
      {"no boundary", [&] { return w.call(http::verb::post, kUpload, kAliceKey, "x", "multipart/form-data"); }, 400,
       "Invalid `boundary` for `multipart/form-data` request"},
      {"malformed form",
       [&] {
         return w.call(http::verb::post, kUpload, kAliceKey, "--" + kBoundary + "\r\nbroken",
                       "multipart/form-data; boundary=" + kBoundary);
       },
       400, "Error parsing `multipart/form-data` request"},
      {"form without a delimiter",
       [&] { return w.call(http::verb::post, kUpload, kAliceKey, "\r\n", "multipart/form-data; boundary=" + kBoundary); },
       400, "Error parsing `multipart/form-data` request"},
      {"form without its closing delimiter",
       [&] {
         return w.call(http::verb::post, kUpload, kAliceKey,
                       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n{}\r\n",
                       "multipart/form-data; boundary=" + kBoundary);
       },
       400, "Error parsing `multipart/form-data` request"},
      {"no params",
       [&] {
         return multipart(kAliceKey, {{"other", "x"}});
       },
       400, "Invalid request parameters"},
      {"part without a name",
       [&] {
         return multipart(kAliceKey, {{"", "x"}});
       },
       400, "Failed to get form field name"},
      {"empty object", [&] { return multipart(kAliceKey, {json_params("{}")}); }, 400,
       "Failed to deserialize form data: missing field `team_id` at line 1 column 2"},
      {"byte-order mark", [&] { return multipart(kAliceKey, {json_params("\xEF\xBB\xBF" + file_params(9001))}); }, 400,
       "Failed to deserialize form data: expected value at line 1 column 1"},
      {"capitalised type",
       [&] {
         return multipart(
             kAliceKey,
             {json_params(
                 R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":[],"tags":[],"upload_type":{"type":"File"}})")});
       },
       400,
       "Failed to deserialize form data: unknown variant `File`, expected one of `file`, `url`, `text` at line 1 column "
       "105"},
      {"file part without a file name",
       [&] {
         return multipart(kAliceKey, {json_params(file_params(9001)), {"file", pdf}});
       },
       400, "Failed to parse filename"},
      {"file kind without a file", [&] { return multipart(kAliceKey, {json_params(file_params(9001))}); }, 400,
       "Failed to parse file"},
      {"empty name",
       [&] { return w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "", pdf)); }, 400,
       "Failed to parse filename"},
      {"dot-dot name",
       [&] { return w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "..", pdf)); }, 400,
       "Failed to parse filename"},
      {"extension without a document type",
       [&] { return w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "notes.xyz", pdf)); },
       400,
       "Invalid document type: octet-stream: this kind of file is not read; the kinds read are PDF, Word (.docx, "
       ".doc), PowerPoint (.pptx, .ppt), Excel (.xlsx), CSV, text (.txt), Markdown (.md) and images (.png, .jpg, "
       ".gif, .bmp, .tiff)"},
      {"byte past 255",
       [&] {
         return w.call(http::verb::post, kLocal, kAliceKey,
                       R"({"params":")" + std::string("{}") + R"(","name":"a.pdf","data":[1,256]})");
       },
       422,
       "Failed to deserialize the JSON body into the target type: data[1]: invalid value: integer `256`, expected u8 at line 1 "
       "column 43"},
      {"params as an object",
       [&] { return w.call(http::verb::post, kLocal, kAliceKey, R"({"params":{},"name":"a.pdf","data":[]})"); }, 422,
       "Failed to deserialize the JSON body into the target type: params: invalid type: map, expected a string at line 1 "
       "column 11"},
      {"local body over the limit",
       [&] {
         return w.call(http::verb::post, kLocal, kAliceKey,
                       local_body(file_params(9001), "big.pdf", std::string(400000, 'x')));
       },
       413, "Failed to buffer the request body: length limit exceeded"},
      {"form over the limit",
       [&] {
         return multipart(kAliceKey, {json_params(file_params(9001)), {"file", std::string(1100000, 'x'), "big.pdf"}});
       },
       500, "Error parsing `multipart/form-data` request"},
      {"no knowledge base",
       [&] {
         return multipart(
             kAliceKey,
             {json_params(R"({"team_id":"100","document_purpose":[],"tags":[],"upload_type":{"type":"file"}})"),
              {"file", pdf, "a.pdf"}});
       },
       400, "Invalid request parameters"},
      {"another team's knowledge base",
       [&] {
         return multipart(
             kAliceKey,
             {json_params(
                  R"({"team_id":"200","knowledge_base_id":"9002","document_purpose":[],"tags":[],"upload_type":{"type":"file"}})"),
              {"file", pdf, "a.pdf"}});
       },
       403, "Permission denied."},
      {"a team that is not the base's",
       [&] {
         return multipart(
             kAliceKey,
             {json_params(
                  R"({"team_id":"200","knowledge_base_id":"9001","document_purpose":[],"tags":[],"upload_type":{"type":"file"}})"),
              {"file", pdf, "a.pdf"}});
       },
       403, "Permission denied."},
      // A queued text checks access in the same step that writes its row.
      {"a queued text to another team's knowledge base", [&] { return queued_text("200", "9002"); }, 403,
       "Permission denied."},
      {"a queued text naming a team that is not the base's", [&] { return queued_text("200", "9001"); }, 403,
       "Permission denied."},
      {"a tag holding a NUL character",
       [&] {
         std::string params = file_params(9001);
         params.replace(params.find(R"(["t"])"), 5, R"(["a\u0000b"])");
         return multipart(kAliceKey, {json_params(params), {"file", pdf, "a.pdf"}});
       },
       400, "tags[0] must not contain a NUL character"},
      {"a file name holding a NUL character",
       [&] {
         return multipart(kAliceKey, {json_params(file_params(9001)), {"file", pdf, std::string("a\0.pdf", 6)}});
       },
       400, "file name must not contain a NUL character"},
      {"a local file name holding a NUL character",
       [&] {
         return w.call(http::verb::post, kLocal, kAliceKey,
                       R"({"params":"{}","name":"a\u0000.pdf","data":[37]})");
       },
       400, "name must not contain a NUL character"},
      {"long-document team not a number",
       [&] {
         return multipart(
             kAliceKey,
             {json_params(
                 R"({"team_id":"abc","document_purpose":["long_doc_qa"],"tags":[],"upload_type":{"type":"file"}})")});
       },
       400, "Parse error. invalid digit found in string"},
  };
  const auto before = documents();
  const auto jobs = parse_jobs();
  const auto texts = text_jobs();
  const auto files = stored_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.send();
    EXPECT_EQ(r.status, c.status) << r.body;
    const bool envelope = !r.body.empty() && r.body.front() == '{';
    const std::string text = envelope ? r.json()["message"].get<std::string>() : r.body;
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    if (envelope) EXPECT_EQ(r.json()["error"]["code"], c.status);
  }
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(parse_jobs(), jobs);
  EXPECT_EQ(text_jobs(), texts);
  EXPECT_EQ(stored_files(), files);
}

// The parameters' reader: its array forms and its messages, which name no member path.
TEST_F(Upload, ParamsAreReadInBothFormsWithTheReadersOwnMessages) {
  const std::string head = R"("team_id":"100","knowledge_base_id":"9001",)";
  const std::string refused = "Failed to deserialize form data: ";
  const struct {
    const char* name;
    std::string params;
    std::string message;
  } refusals[] = {
      {"array of four", R"(["100","9001",[],[]])",
       "invalid length 4, expected struct UploadRequest with 9 elements at line 1 column 20"},
      {"array of ten", R"(["100","9001",[],[],{"type":"file"},"",false,null,false,1])",
       "trailing characters at line 1 column 58"},
      {"empty tag array", "{" + head + R"("document_purpose":[],"tags":[],"upload_type":[]})",
       "missing field `type` at line 1 column 92"},
      {"short url array", "{" + head + R"("document_purpose":[],"tags":[],"upload_type":["url",null]})",
       "invalid length 1, expected struct variant UploadType::Url with 3 elements at line 1 column 102"},
      {"tag not a string", "{" + head + R"("document_purpose":[],"tags":[],"upload_type":[1]})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 93"},
      {"text without content", "{" + head + R"("document_purpose":[],"tags":[],"upload_type":{"type":"text"}})",
       "missing field `content` at line 1 column 105"},
      {"purpose not a string", "{" + head + R"("document_purpose":["note",1],"tags":[],"upload_type":["file"]})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 72"},
      {"unknown purpose", "{" + head + R"("document_purpose":["Note"],"tags":[],"upload_type":["file"]})",
       "unknown variant `Note`, expected one of"},
      {"tag of the list not a string", "{" + head + R"("document_purpose":[],"tags":["a",2],"upload_type":["file"]})",
       "invalid type: integer `2`, expected a string at line 1 column 79"},
      {"splitter not a string",
       "{" + head + R"("document_purpose":[],"tags":[],"upload_type":["file"],"chunk_splitter":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 117"},
      {"team as a number", R"({"team_id":7,"document_purpose":[],"tags":[],"upload_type":["file"]})",
       "invalid type: integer `7`, expected a string at line 1 column 12"},
      {"bare tag", "{" + head + R"("document_purpose":[],"tags":[],"upload_type":"file"})",
       "invalid type: string \"file\", expected internally tagged enum UploadType at line 1 column 96"},
  };
  const auto before = documents();
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto r = multipart(kAliceKey, {{"params", c.params}, {"file", "%PDF-1.4 tiny", "a.pdf"}});
    EXPECT_EQ(r.status, 400u) << r.body;
    const std::string message = r.json()["message"];
    EXPECT_TRUE(message.starts_with(refused + c.message)) << message;
  }
  EXPECT_EQ(documents(), before);

  // Five values in declaration order take the defaults of the rest; a tag array holds the
  // variant's members in order.
  auto file = multipart(kAliceKey, {{"params", R"(["100","9001",["knowledge_qa"],["t"],["file","ignored"]])"},
                                    {"file", "%PDF-1.4 array form", "array.pdf"}});
  ASSERT_EQ(file.status, 200u) << file.body;
  EXPECT_EQ(file.json()["data"]["title"], "array.pdf");
  EXPECT_EQ(documents(), before + 1);
  auto text = multipart(
      kAliceKey,
      {{"params", R"(["100","9001",["knowledge_qa"],[],["text","T","array words",null,"s"],null,null,null,true])"}});
  ASSERT_EQ(text.status, 200u) << text.body;
  const std::string id = text.json()["data"]["id"];
  EXPECT_EQ(World::get().queue_scalar("SELECT payload->'text'->>'Text' FROM apalis_jobs WHERE job_type LIKE "
                                      "'%TextChunk' AND payload->>'doc_id' = '" +
                                      id + "'"),
            R"({"title": "T", "content": "array words", "description": null, "section_name": "s"})");
}

// Text that ends too early or closes with a comma says so in the same words on every
// route: inside the upload's refusal of its parameters, and as the note route's syntax
// error.
TEST_F(Upload, EarlyEndsAndTrailingCommasReadTheSameOnTheUploadAndNoteRoutes) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"team_id":)", "EOF while parsing a value at line 1 column 11"},
      {"{\n\"team_id\":\"100\",\n", "EOF while parsing a value at line 3 column 0"},
      {R"({"team_id":"100")", "EOF while parsing an object at line 1 column 16"},
      {R"({"team_id":"100","tags":["a")", "EOF while parsing a list at line 1 column 28"},
      {R"({"team_id":"100","tags":["a)", "EOF while parsing a string at line 1 column 27"},
      {R"({"team_id":"100","tags":["a",]})", "trailing comma at line 1 column 30"},
      {R"({"team_id":"100",})", "trailing comma at line 1 column 18"},
  };
  auto& w = World::get();
  const auto before = documents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto form = multipart(kAliceKey, {{"params", c.text}, {"file", "%PDF-1.4 tiny", "a.pdf"}});
    EXPECT_EQ(form.status, 400u) << form.body;
    EXPECT_EQ(form.json()["message"], "Failed to deserialize form data: " + c.message);
    auto local = w.call(http::verb::post, kLocal, kAliceKey, local_body(c.text, "a.pdf", "%PDF-1.4 tiny"));
    EXPECT_EQ(local.status, 400u) << local.body;
    EXPECT_EQ(local.json()["message"], "Failed to deserialize form data: " + c.message);
    auto note = w.send(http::verb::post, "/v1/api/note/new", kAliceKey, c.text, "application/json");
    EXPECT_EQ(note.status, 400u) << note.body;
    EXPECT_EQ(note.json()["message"], "Failed to parse the request body as JSON: " + c.message);
  }
  EXPECT_EQ(documents(), before);
}

TEST_F(Upload, NamesWithFoldersAndLatinOneParametersStayInTheUsersFolder) {
  auto& w = World::get();
  std::string latin_params = file_params(9001);
  latin_params.replace(latin_params.find(R"(["t"])"), 5, "[\"caf\xE9\"]");
  auto r = multipart(kAliceKey, {{"params", latin_params, "", "application/json; charset=iso-8859-1"},
                                 {"file", "%PDF-1.4 one", "../../escape.pdf"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["data"]["tags"], nlohmann::json({"caf\xC3\xA9"}));
  const std::string tmp = r.json()["data"]["tmp_path"];
  EXPECT_TRUE(tmp.starts_with(w.files() + "/files/10/9001/pdf/")) << tmp;
  EXPECT_TRUE(tmp.ends_with("/escape.pdf")) << tmp;
  auto nested = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "a/b.pdf", "%PDF-1.4 two"));
  ASSERT_EQ(nested.status, 200u) << nested.body;
  EXPECT_TRUE(nested.json()["data"]["tmp_path"].get<std::string>().ends_with("/b.pdf"));
  // Other bytes under a name already used get a folder of their own; the first file stays.
  auto same_name =
      w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "b.pdf", "%PDF-1.4 three"));
  ASSERT_EQ(same_name.status, 200u) << same_name.body;
  EXPECT_EQ(read_file(nested.json()["data"]["tmp_path"].get<std::string>()), "%PDF-1.4 two");
  EXPECT_EQ(read_file(same_name.json()["data"]["tmp_path"].get<std::string>()), "%PDF-1.4 three");
}

TEST_F(Upload, OfficeFilesAreConvertedWithTheOriginalsTitleAndDigest) {
  auto& w = World::get();
  struct Case {
    std::string name;
    std::string bytes;
    std::string converted;  // extension of the converted file
    int base = 9003;        // another base for bytes added under another name
    // The document service that reads the converted copy: texts are converted first for
    // every one, as their refusals from the bytes (stored_size) count on.
    std::string service = "lexavo";
  };
  const std::vector<Case> cases = {
      {"table.csv", "a,b\n1,2\n", "xlsx"},
      {"notes.txt", "plain notes\n", "pdf"},
      {"readme.md", "# Title\n\ntext\n", "pdf"},
      {"pixel.png",
       hex_bytes("89504E470D0A1A0A0000000D4948445200000001000000010802000000907753DE0000000C49444154"
                 "08D763F8CFC000000301010018DD8DB00000000049454E44AE426082"),
       "pdf"},
      {"slides.pptx", fixture("slides.pptx"), "pdf"},
      {"slides.ppt", fixture("slides.ppt"), "pdf"},
      // A 2007 presentation saved under the older name is read by its content.
      {"slides-2007.ppt", fixture("slides.pptx"), "pdf", 9001},
      {"service-table.csv", "a,b\n3,4\n", "xlsx", 9003, "unstructured"},
      {"service-notes.txt", "notes another service reads\n", "pdf", 9003, "unstructured"},
      {"service-readme.md", "# Another service\n\ntext\n", "pdf", 9003, "unstructured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string service = conf::config()->doc_service_type;
    conf::update_config([&c](conf::Config& cfg) { cfg.doc_service_type = c.service; });
    auto r = w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(c.base), c.name, c.bytes));
    conf::update_config([&service](conf::Config& cfg) { cfg.doc_service_type = service; });
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto d = r.json()["data"];
    const fs::path tmp = d["tmp_path"].get<std::string>();
    EXPECT_EQ(tmp.extension(), "." + c.converted);
    EXPECT_EQ(tmp.parent_path().parent_path().filename(), "converted_from_lib_office");
    EXPECT_TRUE(fs::file_size(tmp) > 0);
    // The original stays beside its copy, where the parse looks for what the copy lost.
    EXPECT_EQ(read_file(pipeline_job::stored_files::original_beside(tmp, c.name)), c.bytes);
    EXPECT_EQ(d["title"], c.name);
    EXPECT_EQ(d["hash_md5"], utils::str::md5sum(c.bytes));
    EXPECT_EQ(d["file_size"], c.bytes.size());
  }
}

// Archives of a few hundred kilobytes whose parts inflate to 250 MB: refused with the
// cause before anything converts or reads them, whatever their name, and nothing stays.
TEST_F(Upload, ArchivesThatInflatePastTheBoundAreRefusedWithTheCause) {
  const std::string bomb = test_support::inflating_zip("word/document.xml", 250u << 20);
  const auto before = documents();
  const auto jobs = parse_jobs();
  const auto files = stored_files();
  for (const std::string name : {"report.docx", "slides.pptx", "notes.txt"}) {
    SCOPED_TRACE(name);
    auto r = multipart(kAliceKey, {{"params", file_params(9003)}, {"file", bomb, name}});
    EXPECT_EQ(r.status, 413u) << r.body;
    EXPECT_EQ(r.json()["message"],
              "The file is a compressed archive whose contents inflate past 1024 MB, or a part of it more than 100 "
              "times its stored size; it was not converted or read");
  }
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(parse_jobs(), jobs);
  EXPECT_EQ(stored_files(), files);
}

// Texts whose content could never be stored (a CSV of more rows than the database can
// hold) or converted (a word list of millions of lines, a text of a few lines that fill
// more printed lines than the office suite sets in its time) are refused from their
// bytes, naming the bound, before anything is written or converted. The bodies are larger
// than this world's upload limit: the router here takes 64 MB.
TEST_F(Upload, TextsWhoseContentCannotBeStoredOrConvertedAreRefusedBeforeAnyConversion) {
  auto& w = World::get();
  const std::uint64_t limit = conf::config()->max_upload_size_mb;
  conf::update_config([](conf::Config& c) { c.max_upload_size_mb = 64; });
  auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(w.queue_database()));
  ASSERT_TRUE(queue) << queue.error();
  const Router router =
      build_app(AppState{ChatManager(), w.db(), std::make_shared<DbCallerLookup>(w.db(), kSecret), *queue},
                [] { return conf::config(); })
          .first;
  conf::update_config([limit](conf::Config& c) { c.max_upload_size_mb = limit; });
  std::string rows;
  for (int i = 0; i < 574'809; ++i) rows += "1\n";
  std::string words;
  for (int i = 0; i < 4'900'000; ++i) words += "w" + std::to_string(i % 9973) + "\n";
  // 45 MB in a few lines, each filling many printed lines.
  std::string paragraph;
  while (paragraph.size() < 1'500'000) paragraph += "the measured samples were compared with the reference series ";
  std::string few_lines;
  for (int i = 0; i < 30; ++i) few_lines += paragraph + "\n";
  // 5,000 rows of 1,024 cells: past the cells one sheet may hold, though its rows fit.
  std::string cells;
  for (int i = 0; i < 5000; ++i) {
    for (int j = 0; j < 1024; ++j) cells += j ? ",1" : "1";
    cells += "\n";
  }
  const std::string stored = "The file is too large to store: its content would take at least ";
  const std::string read = "The file is too large to read: its sheet would span at least ";
  const std::string converted = "The file is too large to convert: its text would fill ";
  const struct {
    const char* name;
    const std::string& bytes;
    const std::string& said;
  } cases[] = {{"rows.csv", rows, stored},
               {"cells.csv", cells, read},
               {"words.txt", words, converted},
               {"few lines.md", few_lines, converted}};
  const auto before = documents();
  const auto jobs = parse_jobs();
  const auto files = stored_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req{http::verb::post, kUpload, 11};
    req.set(http::field::authorization, "Bearer " + kAliceKey);
    req.set(http::field::content_type, "multipart/form-data; boundary=" + kBoundary);
    req.body() = form({{"params", file_params(9003)}, {"file", c.bytes, c.name}});
    req.prepare_payload();
    auto r = call_blocking(router, std::move(req));
    ASSERT_EQ(r.status(), http::status::payload_too_large) << r.body();
    const std::string message = nlohmann::json::parse(r.body())["message"];
    EXPECT_TRUE(message.starts_with(c.said)) << message;
    EXPECT_TRUE(message.ends_with(" Split the file into smaller files and add them again.")) << message;
  }
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(parse_jobs(), jobs);
  EXPECT_EQ(stored_files(), files);
}

// A refused file is logged once: one warning naming the file, its knowledge base and the
// cause, whatever status answers it; the error-response layer's line for it only traces.
// An Office file is refused as damaged from its bytes, every kind alike, and one that
// would read only in part says which part.
TEST_F(Upload, ARefusedFileIsLoggedOnceAsAWarningWithItsNameAndCause) {
  const auto source = [](const std::string& relative) {
    return read_file(fs::path(std::getenv("VELMORA_SOURCE_DIR")) / relative);
  };
  const std::string locked = source("libs/parser/tests/fixtures/encrypted-workbook.xlsx");
  const auto damaged = [](const std::string& kind) {
    return "The file could not be opened; it is damaged or is not a " + kind + " file";
  };
  const auto in_part = [](const std::string& member) {
    return "The file reads only in part: its part " + member + " is damaged; open the file in the program that made "
           "it, save it again and add it again";
  };
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
    std::string reply;  // the answer's message, when it is named here
  };
  const std::vector<Case> cases = {
      {"notes.xyz", "%PDF-1.4 tiny", 400, ""},
      {"report.docx", test_support::inflating_zip("word/document.xml", 250u << 20), 413, ""},
      {"broken.png", "\x89PNG\r\n\x1a\nbroken", 400, ""},
      {"noise.pptx", test_support::noise(20000), 400, damaged(".pptx")},
      {"noise.ppt", test_support::noise(20000), 400, damaged(".ppt")},
      {"noise.doc", test_support::noise(20000), 400, damaged(".doc")},
      {"blank.docx", "", 400, "The file is empty"},
      {"locked.pptx", locked, 400,
       "The document is protected by a password; remove the password and add it again"},
      {"locked.xlsx", locked, 400,
       "The document is protected by a password; remove the password and add it again"},
      {"no-first-slide.pptx",
       test_support::with_member_spoiled(fixture("slides.pptx"), "ppt/slides/slide1.xml"), 400,
       in_part("ppt/slides/slide1.xml")},
      {"no-first-sheet.xlsx",
       test_support::with_member_spoiled(source("libs/parser/tests/fixtures/rows_10x3.xlsx"),
                                         "xl/worksheets/sheet1.xml"),
       400, in_part("xl/worksheets/sheet1.xml")},
      {"no-body.docx",
       test_support::with_member_spoiled(source("libs/utils/tests/fixtures/conversion_sample.docx"),
                                         "word/document.xml"),
       400, in_part("word/document.xml")},
      {"empty.txt", "", 400, "The text is empty: the file holds no characters"},
      {"blank.md", " \n\t\n", 400, "The text is blank: it holds only spaces and line breaks"},
      {"private.txt", "Zeichen \xEE\x80\x80 und \xEE\x80\x81 Ende.\n", 400,
       "The text could not be converted whole: no installed font has 1 of its characters (\xEE\x80\x80 U+E000); "
       "install a font for their script and add it again"},
  };
  const auto before = documents();
  const auto files = stored_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    auto r = multipart(kAliceKey, {{"params", file_params(9003)}, {"file", c.bytes, c.name}});
    ASSERT_EQ(r.status, c.status) << r.body;
    const std::string reply = r.json()["message"];
    if (!c.reply.empty()) EXPECT_EQ(reply, c.reply);
    std::vector<test_support::LogEvent> said, layer;
    for (const auto& e : log.events()) {
      if (e.level == "warning" || e.level == "error" || e.level == "critical") said.push_back(e);
      if (e.message.starts_with("Non-200 Response")) layer.push_back(e);
    }
    std::string lines;
    for (const auto& e : said) lines += e.level + " " + e.message + "\n";
    ASSERT_EQ(said.size(), 1u) << lines;
    EXPECT_EQ(said[0].level, "warning");
    EXPECT_EQ(said[0].message.rfind("Upload of \"" + c.name + "\" to knowledge base 9003 refused: " + reply, 0), 0u)
        << said[0].message;
    ASSERT_EQ(layer.size(), 1u);
    EXPECT_EQ(layer[0].level, "debug");
  }
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(stored_files(), files);
}

// A setting that names no office suite (nothing there, a program that converts nothing, a
// file that is no program) is the owner's to mend: the upload is refused with 424 naming
// the setting, in one warning, and nothing is stored.
TEST_F(Upload, AWrongOfficeSuiteSettingIsNamedOnceAndStoresNothing) {
  const auto before = documents();
  const auto files = stored_files();
  const std::string mend = "set SOFFICE_PATH to the soffice program of an installed LibreOffice";
  const std::pair<const char*, std::string> cases[] = {
      {"/nowhere/soffice", "If it is installed elsewhere, set SOFFICE_PATH to its soffice program."},
      {"/bin/true", "LibreOffice wrote no output file, and the program SOFFICE_PATH names said nothing: " + mend},
      {"/etc/hostname", "The office suite named by SOFFICE_PATH could not be started ("},
  };
  for (const auto& [setting, told] : cases) {
    SCOPED_TRACE(setting);
    ::setenv("SOFFICE_PATH", setting, 1);
    test_support::LogCapture log;
    auto r = multipart(kAliceKey, {{"params", file_params(9003)}, {"file", "notes for the suite\n", "suite.txt"}});
    ::unsetenv("SOFFICE_PATH");
    ASSERT_EQ(r.status, 424u) << r.body;
    const std::string reply = r.json()["message"];
    EXPECT_NE(reply.find(told), std::string::npos) << reply;
    EXPECT_NE(reply.find("SOFFICE_PATH to"), std::string::npos) << reply;
    std::string lines;
    std::size_t said = 0;
    for (const auto& e : log.events()) {
      if (e.level != "warning" && e.level != "error" && e.level != "critical") continue;
      ++said;
      lines += e.level + " " + e.message + "\n";
    }
    EXPECT_EQ(said, 1u) << lines;
    EXPECT_TRUE(lines.starts_with("warning ")) << lines;
  }
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(stored_files(), files);
}

TEST_F(Upload, LocalModeKeepsOnlyTheConvertedCopyAndABrokenFileLeavesNoRow) {
  auto& w = World::get();
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Local; });
  std::string params = file_params(9003);
  params.replace(params.find("\"upload_type\""), 0, R"("source_path":"/home/u/notes.txt",)");
  auto r = w.call(http::verb::post, kLocal, kAliceKey, local_body(params, "local notes.txt", "kept as pdf only\n"));
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto d = r.json()["data"];
  EXPECT_EQ(d["source_path"], "/home/u/notes.txt");
  const fs::path tmp = d["tmp_path"].get<std::string>();
  EXPECT_TRUE(tmp.string().starts_with(w.files() + "/tmp/10/9003/converted_from_lib_office/")) << tmp;
  EXPECT_TRUE(fs::exists(tmp));
  const fs::path original =
      fs::path(w.files()) / "tmp/10/9003/plain" / d["hash_md5"].get<std::string>() / "local notes.txt";
  EXPECT_FALSE(fs::exists(original));

  // A file the office suite cannot convert: the caller hears that it failed, not where
  // the server keeps its files nor what the suite printed, and nothing of it stays.
  const auto before = documents();
  const auto files = stored_files();
  auto broken = w.call(http::verb::post, kLocal, kAliceKey,
                       local_body(file_params(9003), "broken.png", "\x89PNG\r\n\x1a\nbroken"));
  EXPECT_EQ(broken.status, 400u) << broken.body;
  const std::string message = broken.json()["message"];
  EXPECT_TRUE(message.starts_with("Conversion failed")) << message;
  EXPECT_EQ(message.find(w.files()), std::string::npos) << message;
  EXPECT_EQ(message.find("broken"), std::string::npos) << message;
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(stored_files(), files);
}

TEST_F(Upload, QueuedTextGetsAPendingRowAndOneJob) {
  auto& w = World::get();
  auto r = multipart(
      kAliceKey,
      {{"params",
        R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["knowledge_qa"],"tags":[],"upload_type":{"type":"text","title":"T","content":"some words"},"is_async":true})"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto d = r.json()["data"];
  EXPECT_EQ(d["title"], "Processing...");
  EXPECT_EQ(d["source_type"], "api_input");
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["source_path"], "");
  const std::string id = d["id"];
  EXPECT_EQ(
      w.scalar("SELECT status::text || ':' || status_message FROM knowledge_document_history WHERE document_id = " +
               id),
      "processing:Queued for text processing");
  EXPECT_EQ(
      w.queue_scalar(
          "SELECT payload::text FROM apalis_jobs WHERE job_type LIKE '%TextChunk' AND payload->>'doc_id' = '" + id +
          "'"),
      R"({"text": {"Text": {"title": "T", "content": "some words", "description": null, "section_name": null}}, "kb_id": 9001, "doc_id": )" +
          id + R"(, "team_id": 100, "user_id": 10, "vector_only": false, "chunk_splitter": "TokenChunker"})");
}

TEST_F(Upload, UrlVectorOnlyAndLongDocumentUploads) {
  auto& w = World::get();
  auto url = multipart(
      kAliceKey,
      {{"params",
        R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["knowledge_qa"],"tags":["x"],"upload_type":{"type":"url","url":"http://127.0.0.1:1/page"},"is_async":true,"vector_only":true})"}});
  ASSERT_EQ(url.status, 200u) << url.body;
  const auto d = url.json()["data"];
  EXPECT_EQ(d["title"], "Vector-only document");
  EXPECT_EQ(d["source_type"], "web_scrape");
  EXPECT_EQ(d["splitter_name"], "TokenChunker");
  EXPECT_EQ(d["status"], "completed");
  EXPECT_EQ(d["status_message"], "Vector-only mode");
  EXPECT_EQ(d["chunk_size"], 512);
  EXPECT_EQ(w.queue_scalar("SELECT payload->'text'->'Url'->>'url' FROM apalis_jobs WHERE payload->>'doc_id' = '" +
                           d["id"].get<std::string>() + "'"),
            "http://127.0.0.1:1/page");

  // Long-document uploads of one team share the team's long-document knowledge base.
  const std::string long_doc =
      R"({"team_id":"+100","knowledge_base_id":"9001","document_purpose":["long_doc_qa"],"tags":[],"upload_type":{"type":"file"}})";
  auto first = w.call(http::verb::post, kLocal, kAliceKey, local_body(long_doc, "long one.pdf", "%PDF-1.4 long one"));
  auto second = w.call(http::verb::post, kLocal, kBobKey, local_body(long_doc, "long two.pdf", "%PDF-1.4 long two"));
  ASSERT_EQ(first.status, 200u) << first.body;
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string kb = first.json()["data"]["knowledge_base_id"];
  EXPECT_EQ(second.json()["data"]["knowledge_base_id"], kb);
  EXPECT_NE(kb, "9001");
  EXPECT_EQ(w.scalar("SELECT name || '|' || purpose::text || '|' || team_id FROM knowledge_base WHERE id = " + kb),
            "long_doc_qa_knowledge_base_100|long_doc_qa|100");
}

// The local route's log line of its parameters names a URL upload's page with its
// password and api_key value masked; all else stays as sent. No line of the upload shows
// either, however the parameters' JSON writes the URL.
TEST_F(Upload, TheLocalRoutesParametersLineMasksAUrlsPasswordAndKey) {
  const struct {
    const char* name;
    std::string url;     // as sent
    std::string logged;  // as the line shows it
  } cases[] = {
      {"user-info", "http://reader:s3cret-pass@127.0.0.1:1/page", "http://reader:***@127.0.0.1:1/page"},
      {"api_key in the query", "http://127.0.0.1:1/page?x=1&api_key=KEY-123456",
       "http://127.0.0.1:1/page?x=1&api_key=***"},
      {"both", "http://reader:s3cret-pass@127.0.0.1:1/page?api_key=KEY-123456&x=1",
       "http://reader:***@127.0.0.1:1/page?api_key=***&x=1"},
      {"neither", "http://127.0.0.1:1/page?x=1", "http://127.0.0.1:1/page?x=1"},
      // Written with escaped slashes, as many JSON writers do: shown as read.
      {"escaped slashes", R"(http:\/\/reader:s3cret-pass@127.0.0.1:1\/page?api_key=KEY-123456&x=1)",
       "http://reader:***@127.0.0.1:1/page?api_key=***&x=1"},
      {"escaped ampersand", R"(http:\/\/127.0.0.1:1\/page?x=1\u0026api_key=KEY-123456)",
       "http://127.0.0.1:1/page?x=1&api_key=***"},
  };
  auto& w = World::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string params = R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["knowledge_qa"],)"
                               R"("tags":["masked"],"upload_type":{"type":"url","url":")" +
                               c.url + R"("},"is_async":true})";
    std::vector<test_support::LogEvent> events;
    {
      test_support::LogCapture log;
      auto r = w.call(http::verb::post, kLocal, kAliceKey, local_body(params, "page.html", ""));
      ASSERT_EQ(r.status, 200u) << r.body;
      events = log.events();
    }
    std::vector<std::string> lines;
    for (const auto& e : events) {
      EXPECT_EQ(e.message.find("s3cret-pass"), std::string::npos) << e.target << ": " << e.message;
      EXPECT_EQ(e.message.find("KEY-123456"), std::string::npos) << e.target << ": " << e.message;
      if (e.message.starts_with("upload file from local, params: ")) lines.push_back(e.message);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"(upload file from local, params: "{\"team_id\":\"100\",\"knowledge_base_id\":\"9001\",)"
                        R"(\"document_purpose\":[\"knowledge_qa\"],\"tags\":[\"masked\"],\"upload_type\":{\"type\":)"
                        R"(\"url\",\"url\":\")" +
                            c.logged + R"(\"},\"is_async\":true}", file_name: page.html)");
  }
}

// A file upload tells the log of the history row it writes, and a long document's
// upload of the knowledge base it is put in.
TEST_F(Upload, AFileUploadLogsItsKnowledgeBaseAndHistoryRow) {
  auto& w = World::get();
  const std::string long_doc =
      R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["long_doc_qa"],"tags":[],"upload_type":{"type":"file"}})";
  test_support::LogCapture log;
  auto r = w.call(http::verb::post, kLocal, kAliceKey, local_body(long_doc, "logged long.pdf", "%PDF-1.4 logged"));
  ASSERT_EQ(r.status, 200u) << r.body;
  std::vector<std::string> lines;
  for (const auto& e : log.events())
    if (e.target == "server::routers::knowledge_documents::upload::single") lines.push_back(e.level + " " + e.message);
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("debug Updating upload parameters with new knowledge base ID: " +
                  r.json()["data"]["knowledge_base_id"].get<std::string>()));
  EXPECT_TRUE(has("debug Creating document history record for ID: " + r.json()["data"]["id"].get<std::string>()));
}

// The files folder's disk is full: the upload is refused naming that folder and nothing
// stays behind; once space is freed the same upload is stored and queued.
TEST_F(Upload, AFullDiskIsNamedAndTheSameUploadGoesInOnceSpaceIsFreed) {
  auto& w = World::get();
  const test_support::TempDir mount_point("full-disk");
  test_support::SmallDisk disk(mount_point.path(), 1u << 20);
  const std::string files_before = conf::config()->local_file_dir;
  const std::string files = disk.folder().string();
  conf::update_config([&](conf::Config& c) { c.local_file_dir = files; });
  const std::string body = local_body(file_params(9001), "crowded.pdf", "%PDF-1.4 " + std::string(64 * 1024, 'x'));
  const std::int64_t jobs_before = parse_jobs();

  disk.fill();
  auto full = w.call(http::verb::post, kLocal, kAliceKey, body);
  EXPECT_EQ(full.status, 507u) << full.body;
  EXPECT_EQ(full.json()["message"],
            "The disk holding " + files + " is full: nothing was stored; repeat the request once space is freed");
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE title = 'crowded.pdf'"), 0);
  EXPECT_EQ(parse_jobs(), jobs_before);

  disk.free_space();
  auto stored = w.call(http::verb::post, kLocal, kAliceKey, body);
  conf::update_config([&](conf::Config& c) { c.local_file_dir = files_before; });
  EXPECT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE title = 'crowded.pdf'"), 1);
  EXPECT_EQ(parse_jobs(), jobs_before + 1);
}

// The database's disk is full: a file and a queued text are both refused naming the
// database, nothing is written, and the same text goes in once space is freed.
TEST_F(Upload, AFullDatabaseDiskIsNamedForFilesAndTexts) {
  auto& w = World::get();
  const test_support::TempDir mount_point("full-db-disk");
  test_support::SmallDisk disk(mount_point.path() / "space", 2u << 20);
  const std::string space = w.database() + "_space";
  test_support::PgCluster::shared().create_tablespace(space, disk.folder());
  // Pages a tenth full take no further row: each insert must grow the table (compacted
  // first: no row an earlier test deleted frees room in a page later).
  w.exec("VACUUM FULL knowledge_documents");
  w.exec("ALTER TABLE knowledge_documents SET TABLESPACE \"" + space + "\", SET (fillfactor = 10)");
  const std::string text =
      R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["knowledge_qa"],"tags":[],"upload_type":{"type":"text","title":"Crowded","content":"a text on a full disk"},"is_async":true})";
  const std::string full = "The disk holding the database is full: nothing was stored; repeat the request once space is freed";

  disk.fill();
  // Rows as small as a row can be, while any page takes one: after them no page takes
  // any row, whatever the earlier tests left in the table.
  w.exec("DO $$ BEGIN LOOP BEGIN INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, "
         "splitter_name, created_by_user_id) VALUES (9002, 'filler', 'api_input', 'text', 't', 10); "
         "EXCEPTION WHEN disk_full THEN EXIT; END; END LOOP; END $$");
  const std::int64_t documents_before = documents();
  auto pasted = multipart(kAliceKey, {{"params", text}});
  EXPECT_EQ(pasted.status, 507u) << pasted.body;
  EXPECT_EQ(pasted.json()["message"], full);
  auto file = w.call(http::verb::post, kLocal, kAliceKey,
                     local_body(file_params(9001), "crowded-db.pdf", "%PDF-1.4 " + std::string(64 * 1024, 'y')));
  EXPECT_EQ(file.status, 507u) << file.body;
  EXPECT_EQ(file.json()["message"], full);
  EXPECT_EQ(documents(), documents_before);

  disk.free_space();
  auto again = multipart(kAliceKey, {{"params", text}});
  EXPECT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(documents(), documents_before + 1);
  w.exec("ALTER TABLE knowledge_documents SET TABLESPACE pg_default, RESET (fillfactor)");
  w.exec("DELETE FROM knowledge_documents WHERE knowledge_base_id = 9002 AND title = 'filler'");
  test_support::PgCluster::shared().query_one("DROP TABLESPACE \"" + space + "\"");
}

// The disk of the database's write-ahead log fills: the server ends itself and cannot
// start again. Uploads are refused naming the database, from the caller's key check on,
// whose pool, as the program's, knows the server's data folder and finds no room there.
TEST_F(Upload, ADatabaseEndedByAFullDiskIsNamedForFilesAndTexts) {
  const test_support::TempDir mount_point("full-wal-disk");
  test_support::SmallDisk disk(mount_point.path() / "wal", 24u << 20);
  test_support::PgCluster cluster(disk.folder());
  seaorm_db::PoolOptions pool;
  pool.server_data_folder = cluster.data_dir();
  const auto w = World::on(cluster, pool);
  w->base(9001, kT1, kAlice, "uploads");
  const std::string text =
      R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":["knowledge_qa"],"tags":[],"upload_type":{"type":"text","title":"Ended","content":"a text for an ended server"},"is_async":true})";
  auto before = multipart(*w, kAliceKey, {{"params", text}});
  ASSERT_EQ(before.status, 200u) << before.body;

  ASSERT_TRUE(test_support::end_by_full_log_disk(cluster, disk, w->database(), [&](const std::string& statement) {
    try {
      cluster.query_one(statement, w->database());
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));

  const std::string full = "The disk holding the database is full: nothing was stored; repeat the request once space is freed";
  struct Case {
    const char* upload;
    Reply reply;
  };
  for (const Case& c :
       {Case{"a pasted text", multipart(*w, kAliceKey, {{"params", text}})},
        Case{"a file", w->call(http::verb::post, kLocal, kAliceKey,
                               local_body(file_params(9001), "ended.pdf", "%PDF-1.4 " + std::string(1024, 'z')))}}) {
    EXPECT_EQ(c.reply.status, 507u) << c.upload << ": " << c.reply.body;
    EXPECT_EQ(c.reply.json()["message"], full) << c.upload;
    EXPECT_EQ(c.reply.json()["error"]["code"], 507) << c.upload;
  }
}

// An upload refused once its row was written (the queue did not take the job, and the
// database then refused the row's failed mark, as a dropped connection does) leaves a
// pending row that nothing finishes: the same file or text added again is processed anew
// under that id, its job queued; added once more it is answered as it stands.
TEST_F(Upload, ARowARefusedUploadLeftPendingIsProcessedAnewWhenItsContentComesAgain) {
  auto& w = World::get();
  const std::string pdf = paper_pdf() + "\n% refused once\n";
  const std::string text =
      R"({"team_id":"100","knowledge_base_id":"9001","document_purpose":[],"tags":[],"upload_type":{"type":"text","content":"refused once, pasted again"},"is_async":true})";
  const auto add_file = [&] {
    return w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "refused.pdf", pdf));
  };
  const auto add_text = [&] { return multipart(kAliceKey, {{"params", text}}); };
  // Neither the removal of the refused upload's row nor its failed mark is taken.
  w.exec("CREATE FUNCTION refuse_failed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
         "'the failed mark is refused'; END $$");
  w.exec("CREATE TRIGGER refuse_failed BEFORE UPDATE ON knowledge_documents FOR EACH ROW WHEN (NEW.status = "
         "'failed') EXECUTE FUNCTION refuse_failed()");
  w.exec(
      "CREATE TRIGGER refuse_removal BEFORE DELETE ON knowledge_documents FOR EACH ROW EXECUTE FUNCTION "
      "refuse_failed()");
  const auto [refused_file, refused_text] = with_the_queue_away(w, [&] { return std::pair(add_file(), add_text()); });
  w.exec("DROP TRIGGER refuse_failed ON knowledge_documents");
  w.exec("DROP TRIGGER refuse_removal ON knowledge_documents");
  w.exec("DROP FUNCTION refuse_failed()");
  ASSERT_EQ(refused_file.status, 500u) << refused_file.body;
  ASSERT_EQ(refused_text.status, 500u) << refused_text.body;

  const struct {
    const char* name;
    std::function<Reply()> add;
    std::string hash;
    std::function<std::int64_t()> jobs;
  } cases[] = {{"file", add_file, utils::str::md5sum(pdf), parse_jobs},
               {"text", add_text, utils::str::md5sum("refused once, pasted again"), text_jobs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = "FROM knowledge_documents WHERE knowledge_base_id = 9001 AND hash_md5 = '" + c.hash + "'";
    ASSERT_EQ(w.scalar("SELECT status::text " + row), "pending");
    const std::string id = w.scalar("SELECT id " + row);
    const auto jobs = c.jobs();
    auto again = c.add();
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_EQ(again.json()["data"]["id"], id);
    EXPECT_EQ(again.json()["data"]["status"], "pending");
    EXPECT_EQ(c.jobs(), jobs + 1);
    auto once_more = c.add();
    ASSERT_EQ(once_more.status, 200u) << once_more.body;
    EXPECT_EQ(once_more.json()["data"]["id"], id);
    EXPECT_EQ(c.jobs(), jobs + 1);
  }
  const std::string kept = w.scalar("SELECT tmp_path FROM knowledge_documents WHERE hash_md5 = '" +
                                    utils::str::md5sum(pdf) + "' AND knowledge_base_id = 9001");
  EXPECT_TRUE(read_file(kept) == pdf);
}

// The queue database refuses connections: three retries after 1, 2 and 4 seconds, then
// the upload fails, and what it wrote goes again: a refused upload leaves no document in
// the user's list (nor its stored files) for the next upload to meet, even when the
// database refuses the first removals as a restarting server does.
TEST_F(Upload, AnUploadTheQueueRefusesLeavesNothing) {
  auto& w = World::get();
  const auto files = stored_files();
  const auto rows = documents();
  const RefusedRemovals restarting(w, 2);
  const auto [r, text, page] = with_the_queue_away(w, [&] {
    return std::tuple(
        w.call(http::verb::post, kLocal, kAliceKey, local_body(file_params(9001), "late.pdf", "%PDF-1.4 late")),
        queued_upload(R"({"type":"text","content":"late words"})"),
        queued_upload(R"({"type":"url","url":"http://127.0.0.1:1/late-page"})"));
  });
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json()["message"], "Failed to create parse task");
  for (const auto& refused : {text, page}) {
    EXPECT_EQ(refused.status, 500u);
    // The queue's own error names its database server: that is for the log only.
    EXPECT_EQ(refused.json()["message"], "FailedError: the job queue did not take the job");
  }
  EXPECT_EQ(documents(), rows);
  EXPECT_EQ(stored_files(), files);
  // Two removals refused, then one for each upload.
  EXPECT_EQ(restarting.asked(), "5");
}

// A web page refused while the database refuses its row's removal past the upload's own
// attempts, as a server away for longer does: no later request can take that row (no
// digest names a page before its text is fetched), so it goes once the database takes
// the removal, and the user's list is left as it was.
TEST_F(Upload, APageRowTheDatabaseKeptPastTheRefusalGoesOnceItTakesTheRemoval) {
  auto& w = World::get();
  const auto rows = documents();
  const RefusedRemovals away(w, 4);
  const Reply page =
      with_the_queue_away(w, [] { return queued_upload(R"({"type":"url","url":"http://127.0.0.1:1/kept-page"})"); });
  EXPECT_EQ(page.status, 500u) << page.body;
  EXPECT_TRUE(test_support::wait_until([&] { return documents() == rows; }, std::chrono::seconds(60)));
  // The upload's four removals refused, then one taken.
  EXPECT_EQ(away.asked(), "5");
  EXPECT_TRUE(test_support::wait_until([] { return !fs::exists(refused_list()); }, std::chrono::seconds(60)));
}

// Such a page's row, the program stopped before the database took its removal, whether the
// database took its failed mark or refused that too: the next start removes it once the
// database takes the removal.
TEST_F(Upload, APageRowTheDatabaseKeptGoesAfterTheNextStartOnceItTakesTheRemoval) {
  auto& w = World::get();
  const auto rows = documents();
  const struct {
    const char* name;
    const char* left;
  } cases[] = {{"marked failed", "failed"}, {"failed mark refused", "pending"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RefusedRemovals> away(std::in_place, w, 1000000);
    const bool refuse_mark = std::string(c.left) == "pending";
    if (refuse_mark)
      w.exec("CREATE TRIGGER refuse_mark BEFORE UPDATE ON knowledge_documents FOR EACH ROW WHEN (NEW.status = "
             "'failed') EXECUTE FUNCTION held_step()");
    auto page = std::async(std::launch::async, [&w] {
      return with_the_queue_away(w, [] { return queued_upload(R"({"type":"url","url":"http://127.0.0.1:1/gone"})"); });
    });
    // The upload's four removals (and the failed mark) refused, then the later removal's.
    const int asked = refuse_mark ? 6 : 5;
    const bool left = test_support::wait_until([&] { return std::stoi(away->asked()) >= asked; },
                                               std::chrono::seconds(60));
    // The program stops.
    server::stop_refused_removals();
    EXPECT_EQ(page.get().status, 500u);
    if (refuse_mark) w.exec("DROP TRIGGER refuse_mark ON knowledge_documents");
    ASSERT_TRUE(left);
    const std::string id = w.scalar("SELECT max(id) FROM knowledge_documents");
    EXPECT_EQ(w.scalar("SELECT status::text FROM knowledge_documents WHERE id = " + id), c.left);
    away.reset();
    // The next start, with the database taking the removal.
    boost::asio::io_context start;
    boost::asio::co_spawn(start, server::remove_refused_rows(w.db()), boost::asio::detached);
    start.run();
    EXPECT_EQ(documents(), rows);
    EXPECT_FALSE(fs::exists(refused_list()));
  }
}

}  // namespace
