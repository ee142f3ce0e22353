// Where a synced file's time goes: 200 small files recorded by the folder-sync job, and
// the same files posted to the upload route by 8 callers at once (what each side runs:
// see run). Prints each side's wall time, one conversion alone, then
// "RESULT synced_files sync_s=<s> upload_s=<u> sync_per_upload=<r> one_conversion_s=<c>
// serial_conversions_s=<n*c> files_at_once=<k>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "pipeline_job/apalis.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "test_support/config_env.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"
#include "tracing/tracing.hpp"
#include "utils/convert_to.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The counts add up to 200 files. Only the first two kinds are counted as conversions in the final
// report, so a change in the mix also changes the serial estimate printed there.
constexpr int kTexts = 80;
constexpr int kMarkdown = 80;
constexpr int kPdfs = 40;
constexpr int kCallers = 8;
const std::string kSecret = "synced-files-bench-secret";
const std::string kKey = "VM-syncbenchsyncbenchsyncbenchsy01";
const std::string kBoundary = "bench-boundary-7";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// Returns the raw bytes, with no newline translation. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and a
// later reader finds it whole.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A few paragraphs of prose, different for every `seed`.
std::string prose(int seed, bool markdown) {
  std::string out = markdown ? "# Notes " + std::to_string(seed) + "\n\n" : "";
  // Gives 6 to 10 paragraphs: seed 0 makes 6, and seed 9999, used for the conversion timed alone,
  // makes 10 because 9999 % 5 is 4. The seed is repeated in each paragraph, which keeps the texts
  // distinct.
  for (int p = 0; p < 6 + seed % 5; ++p) {
    out += "Paragraph " + std::to_string(p) + " of file " + std::to_string(seed) +
           ": the measured samples were compared with the reference series, and the residuals stayed within the "
           "expected bounds for every run of the experiment.\n\n";
  }
  return out;
}

struct File {
  std::string name;
  std::string bytes;
};

// Builds the multipart body by hand: a JSON "params" part, then the raw file bytes, then the
// closing delimiter with its extra "--". The team and knowledge base ids must match the rows main
// seeds, and kBoundary must be the one named in the request's Content-Type. The file bytes are not
// escaped, so they must not contain the delimiter.
std::string form(const File& file) {
  std::string out = "--" + kBoundary +
                    "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n"
                    R"({"team_id":"8","knowledge_base_id":"70","document_purpose":["knowledge_qa"],"tags":["t"],)"
                    R"("upload_type":{"type":"file"}})"
                    "\r\n";
  out += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file.name +
         "\"\r\n\r\n" + file.bytes + "\r\n";
  return out + "--" + kBoundary + "--\r\n";
}

}  // namespace

int main() {
  tracing::install_stdout("error");
  test_support::TempDir work("synced-files-bench");
  const fs::path folder = work.path() / "synced";
  const fs::path store = work.path() / "store";
  fs::create_directories(store);
  test_support::PgCluster cluster;
  const std::string url = cluster.create_database("bench");
  ::setenv("DATABASE_URL", url.c_str(), 1);
  ::setenv("DUNMARSH_FILE", ".dunmarsh", 1);
  ::setenv("SYNC_LOCK_FILE", ".sync.lock", 1);
  test_support::fill_config_environment();
  // The upload requests further down spell out this base_uri in their path, so the two have to
  // change together.
  conf::update_config([&](conf::Config& c) {
    c.base_uri = "/v1/api";
    c.disable_key = false;
    c.mode = conf::Mode::Server;
    c.local_file_dir = store.string();
    c.attempt_interval = 0;
    c.max_attempts = 0;
  });
  migration::install();
  auto db = seaorm_db::get_db();
  if (!db.valid()) return fail("no database");
  // The api_keys row gets this digest, while the requests carry kKey itself. The caller lookup
  // built later is given the same kSecret, so the two uses must stay in step.
  const std::string digest = seaorm_db::query::api_key::key_digest(kSecret, kKey);
  // Two knowledge bases keep the two sides apart: 70 takes the uploads, and 71 is the folder one,
  // whose source_path is the directory the sync job is given. The checks after each stage count
  // documents by these ids. User 7 and team 8 are repeated in the job's identity.
  if (auto seeded = db.execute(
          "INSERT INTO users (id, name) VALUES (7, 'owner'); "
          "INSERT INTO teams (id, name, created_by_user_id) VALUES (8, 'team', 7); "
          "INSERT INTO team_users (user_id, team_id, roles) VALUES (7, 8, '{TeamManager}'); "
          "INSERT INTO api_keys (user_id, team_id, name, api_key) VALUES (7, 8, 'bench', '" +
          digest +
          "'); "
          "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (70, 8, 'uploads', 7, 'h70'); "
          "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES "
          "(71, 8, 'synced', 7, 'h71', true, '" +
          folder.string() + "')");
      !seeded)
    return fail("seed: " + seeded.error().display());
  // The job queue has its own database in the same cluster; the parse jobs of both sides are
  // counted there at the end.
  auto queue = pipeline_job::open_apalis(std::nullopt, cluster.create_database("queue"));
  if (!queue) return fail("queue: " + queue.error());

  // The files: texts, Markdown, and PDFs made from one converted text (distinct bytes each).
  const auto office = utils::convert_to::LibreOffice::create();
  write_file(work.path() / "alone" / "alone.txt", prose(9999, false));
  fs::create_directories(work.path() / "alone-out");
  // The clock starts once the input and the output directory exist, so only the conversion itself
  // is timed. Its PDF is then reused as the base of the PDF files below.
  const auto converting = Clock::now();
  auto alone = office.convert_to_pdf((work.path() / "alone" / "alone.txt").string(),
                                     (work.path() / "alone-out").string(), {}, utils::convert_to::Source::Text);
  const double one_conversion = seconds_since(converting);
  if (!alone) return fail("conversion: " + alone.error().message);
  const std::string pdf = read_file(work.path() / "alone-out" / "alone.pdf");
  std::vector<File> files;
  for (int i = 0; i < kTexts; ++i) files.push_back({"t" + std::to_string(i) + ".txt", prose(i, false)});
  for (int i = 0; i < kMarkdown; ++i) files.push_back({"m" + std::to_string(i) + ".md", prose(1000 + i, true)});
  // A "%" starts a comment in PDF, so a trailing line such as "%7" changes the bytes and hence any
  // hash of them, but not the pages.
  for (int i = 0; i < kPdfs; ++i) files.push_back({"p" + std::to_string(i) + ".pdf", pdf + "%" + std::to_string(i) + "\n"});
  // Written before the sync clock starts, so creating the files is not charged to the job.
  for (const auto& f : files) write_file(folder / f.name, f.bytes);

  // The folder-sync job over the folder.
  const auto syncing = Clock::now();
  {
    // The coroutine is spawned before any thread calls run(), because run() returns at once on a
    // context with no work. The four threads leave run() when the work is used up, so the joins
    // wait for the job to end.
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, pipeline_job::task::sync_folder::sync_folder(pipeline_job::task::SyncFolderIdentity{7, 8, folder.string()},
                                                         *queue),
        boost::asio::use_future);
    std::vector<std::thread> runtime;
    for (int i = 0; i < 4; ++i) runtime.emplace_back([&] { io.run(); });
    for (auto& t : runtime) t.join();
    // Rethrows an exception that escaped the coroutine; without this call it would stay unnoticed
    // in the future.
    done.get();
  }
  const double sync_s = seconds_since(syncing);
  // Runs after sync_s is taken, so the check adds nothing to the measured time. Exactly one
  // pending document per file is expected, otherwise the timing would describe a partial run.
  const std::string synced = cluster.query_one(
      "SELECT count(*) FROM knowledge_documents WHERE status = 'pending' AND knowledge_base_id = 71", "bench");
  if (synced != std::to_string(files.size())) return fail("synced documents: " + synced);

  // The same files through the upload route, 8 callers at once.
  auto lookup = std::make_shared<server::DbCallerLookup>(db, kSecret);
  server::AppState state{server::ChatManager(), db, lookup, *queue};
  const server::Router router = server::build_app(state, [] { return conf::config(); }).first;
  // Shared by the callers, so each file is posted once whichever thread is free. fetch_add returns
  // the old value: with 200 files, index 199 is the last one used, and each of the 8 callers then
  // draws one value from 200 to 207 and stops.
  std::atomic<std::size_t> next{0};
  // A refusal is printed and counted but does not stop the callers, so one run reports all of them
  // before it fails.
  std::atomic<int> refused{0};
  const auto uploading = Clock::now();
  {
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          server::Request req{server::http::verb::post, "/v1/api/knowledge_documents/upload", 11};
          req.set(server::http::field::authorization, "Bearer " + kKey);
          req.set(server::http::field::content_type, "multipart/form-data; boundary=" + kBoundary);
          // The body is built inside the timed section, so upload_s includes copying the file
          // bytes into the form.
          req.body() = form(files[i]);
          // Sets Content-Length from the body, so it has to come after the body is assigned.
          req.prepare_payload();
          auto r = server::call_blocking(router, std::move(req));
          if (r.status() != server::http::status::ok) {
            std::fprintf(stderr, "%s: %u %s\n", files[i].name.c_str(), static_cast<unsigned>(r.status()),
                         r.body().c_str());
            ++refused;
          }
        }
      });
    // The joins come before the clock is read and before refused is tested, so both cover the work
    // of all callers.
    for (auto& t : callers) t.join();
  }
  const double upload_s = seconds_since(uploading);
  if (refused > 0) return fail(std::to_string(refused.load()) + " uploads refused");
  const std::string uploaded = cluster.query_one(
      "SELECT count(*) FROM knowledge_documents WHERE status = 'pending' AND knowledge_base_id = 70", "bench");
  if (uploaded != std::to_string(files.size())) return fail("uploaded documents: " + uploaded);
  // Each side must have queued one job per file: 200 from the sync and 200 from the uploads make
  // 400.
  const std::string jobs = cluster.query_one("SELECT count(*) FROM apalis_jobs", "queue");
  if (jobs != std::to_string(2 * files.size())) return fail("parse jobs: " + jobs);

  // PDFs are left out, which leaves 160. One conversion of 0.5 s would give a serial estimate of
  // 80 s; a sync time well below the estimate means that conversions overlapped.
  const int converted = kTexts + kMarkdown;
  std::printf("files: %zu (%d converted by LibreOffice)\n", files.size(), converted);
  std::printf("one .txt converted alone: %.2f s\n", one_conversion);
  std::printf("sync job: %.2f s (%.3f s per file)\n", sync_s, sync_s / static_cast<double>(files.size()));
  std::printf("upload route, %d callers: %.2f s (%.3f s per file)\n", kCallers, upload_s,
              upload_s / static_cast<double>(files.size()));
  // sync_per_upload is above 1 when the sync job is the slower side: 30 s against 20 s prints
  // 1.50.
  std::printf("RESULT synced_files sync_s=%.2f upload_s=%.2f sync_per_upload=%.2f one_conversion_s=%.2f "
              "serial_conversions_s=%.1f files_at_once=%zu\n",
              sync_s, upload_s, sync_s / upload_s, one_conversion, one_conversion * converted,
              pipeline_job::task::sync_folder::files_at_once());
  return 0;
}
