// The program under load while its stores fail (what each run does and checks: see run).
// `load_bench <uploads|sync|redis>` prints the run's figures and ends 0 only when every
// acknowledged document completed, every synced file is a document, no parse or chunk ran
// more often than its jobs were delivered, and no refused upload left a row.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_stores.hpp"
#include "road_world.hpp"
#include "test_support/redis_server.hpp"
#include "test_support/wait.hpp"

using namespace road;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kPapers = "/work/shared/papers-dev";

// The papers small enough that a run parses a few hundred of them in minutes.
std::vector<std::string> small_papers() {
  std::vector<std::string> papers;
  for (const auto& entry : fs::directory_iterator(kPapers))
    if (entry.path().extension() == ".pdf" && entry.file_size() < 250 * 1024) papers.push_back(read_file(entry.path()));
  std::sort(papers.begin(), papers.end());
  return papers;
}

// A zip package (an Office file) made unique by its archive comment, which readers skip.
std::string with_zip_comment(std::string zip, const std::string& comment) {
  const auto end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 != zip.size()) return zip;
  zip[end + 20] = static_cast<char>(comment.size() & 0xff);
  zip[end + 21] = static_cast<char>(comment.size() >> 8);
  return zip + comment;
}

// Files of every kind the program takes, each with bytes of its own (the same bytes twice
// are one document): the n-th of them, its name and bytes.
class Files {
 public:
  explicit Files(test_support::DocumentAiFake& word) : word_(word), papers_(small_papers()) {
    const std::string fixtures = kSource + "/libs";
    office_ = {{"pptx", read_file(fixtures + "/server/tests/fixtures/slides.pptx")},
               {"xlsx", read_file(fixtures + "/parser/tests/fixtures/rows_10x3.xlsx")},
               {"docx", read_file(fixtures + "/utils/tests/fixtures/conversion_sample.docx")}};
  }
  std::pair<std::string, std::string> nth(const std::string& tag, int n) const {
    const std::string stem = tag + "-" + std::to_string(n);
    switch (n % 7) {
      case 4:
        return {stem + ".txt", "Field notes " + stem + ".\n" + prose(n)};
      case 5:
        return {stem + ".md", "# Survey " + stem + "\n\n" + prose(n)};
      case 6: {
        const auto& [ext, bytes] = office_[(n / 7) % office_.size()];
        if (ext == "docx") word_.paragraphs_for(stem + ".docx", {"Word report " + stem, prose(n)});
        return {stem + "." + ext, with_zip_comment(bytes, stem)};
      }
      default:
        return {stem + ".pdf", papers_[n % papers_.size()] + "\n%" + stem + "\n"};
    }
  }
  static std::string prose(int n) {
    static const char* words[] = {"glacier", "moraine", "survey", "meltwater", "ridge", "lichen", "sample", "core"};
    std::string text;
    for (int i = 0; i < 120; ++i) text += std::string(words[(i * 5 + n) % 8]) + (i % 12 == 11 ? ". " : " ");
    return text + std::to_string(n) + ".";
  }

 private:
  test_support::DocumentAiFake& word_;
  std::vector<std::string> papers_;
  std::vector<std::pair<std::string, std::string>> office_;
};

// Kills one backend of the program's database server with SIGKILL, one running a
// statement first: the server then ends every session and recovers. False when none ran.
bool kill_a_backend(ProgramDatabase& server) {
  const auto look = [&] {
    return server.value(
      "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid() "
      "ORDER BY state = 'active' DESC, random() LIMIT 1");
  };
  // The first look may meet the connection the last kill ended; the second opens anew.
  auto pid = look();
  if (!pid) pid = look();
  return pid && ::kill(std::stoi(*pid), SIGKILL) == 0;
}

// Runs of each job per document, as the program logged them: a parse run is its reading
// of the document's content, a chunk run the start of a chunk job (files or texts).
struct Runs {
  std::map<std::string, int> parse, chunk;
  static Runs of(const std::string& log) {
    Runs runs;
    static const std::regex parse(R"(\[parse_document\] Getting document content\. doc_id: (\d+))");
    static const std::regex chunk(
        R"(\[chunk_document\] Starting chunk document task\. identity: [^\n]*?knowledge_document_id\D*(\d+)|\[chunk_text\] [^\n]* doc_id: (\d+), chunk_splitter)");
    for (std::sregex_iterator it(log.begin(), log.end(), parse), end; it != end; ++it) ++runs.parse[(*it)[1]];
    for (std::sregex_iterator it(log.begin(), log.end(), chunk), end; it != end; ++it)
      ++runs.chunk[(*it)[1].matched ? (*it)[1].str() : (*it)[2].str()];
    return runs;
  }
  // "runs:documents" pairs, e.g. "1:310 2:4".
  static std::string histogram(const std::map<std::string, int>& runs) {
    std::map<int, int> counts;
    for (const auto& [id, n] : runs) ++counts[n];
    std::string out;
    for (const auto& [n, documents] : counts) out += (out.empty() ? "" : " ") + std::to_string(n) + ":" + std::to_string(documents);
    return out.empty() ? "none" : out;
  }
};

std::string id_list(const std::set<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out.empty() ? "0" : out;
}

struct Acknowledged {
  std::mutex mutex;
  std::set<std::string> ids;
  std::atomic<int> refused{0}, calls{0}, given_up{0};
  std::map<std::string, int> refusals;  // by answer, for the report
};

// Eight callers upload files and paste texts until `uploading` ends.
std::vector<std::thread> uploaders(const Person& who, const std::string& team, const std::string& kb,
                                   const Files& files, std::atomic<bool>& uploading, Acknowledged& acknowledged) {
  std::vector<std::thread> threads;
  for (int u = 0; u < 8; ++u)
    threads.emplace_back([&, u] {
      for (int n = 0; uploading; ++n) {
        const std::string tag = "u" + std::to_string(u);
        const json body = n % 9 == 8 ? queued_upload(team, kb,
                                                     {{"type", "text"},
                                                      {"title", tag + " paste " + std::to_string(n)},
                                                      {"content", Files::prose(n) + " " + tag}})
                                     : [&] {
                                         const auto [name, bytes] = files.nth(tag, n);
                                         return file_upload(team, kb, name, bytes);
                                       }();
        // A refused upload is sent again, as its answer asks, until it is taken.
        for (int attempt = 1;; ++attempt) {
          const json answer = who.call("POST", "/knowledge_documents/upload/local", body);
          ++acknowledged.calls;
          const std::string id =
              answer.is_object() && answer.value("success", false) ? field(answer["data"], "id") : "";
          {
            std::lock_guard lock(acknowledged.mutex);
            if (!id.empty()) {
              acknowledged.ids.insert(id);
              break;
            }
            ++acknowledged.refused;
            ++acknowledged.refusals[field(answer, "message").substr(0, 120)];
          }
          if (attempt == 40) {
            ++acknowledged.given_up;
            break;
          }
          test_support::wait_until([] { return false; }, 250ms, 250ms);
        }
      }
    });
  return threads;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario != "uploads" && scenario != "sync" && scenario != "redis") {
    std::fprintf(stderr, "usage: load_bench <uploads|sync|redis>\n");
    return 2;
  }
  Home home;
  test_support::ModelFake models;
  test_support::DocumentAiFake word;
  std::optional<test_support::RedisServer> redis;
  install_layout_model(home);
  auto settings = program_settings(models);
  for (const auto& s : document_ai_settings(word)) settings.push_back(s);
  if (scenario == "redis") {
    redis.emplace();  // Debian's redis-server keeping neither snapshots nor an append-only file
    settings.emplace_back("REDIS_ADDR", redis->url());
  }
  ProgramRun run(home, settings);
  if (!run.wait_for("Velmora is ready", 300s) || !run.wait_for("Database monitor thread started", 60s)) {
    std::fprintf(stderr, "the program did not start:\n%s\n", run.output().c_str());
    return 1;
  }
  const PageBridge bridge(run.page_url());
  Person ada(bridge, "ada.lovelace");
  ada.sign_up("ada-pass-word");
  const std::string team =
      id_text(ada.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  ProgramDatabase database(home, "velmora"), killer(home, "postgres"), queue(home, "apalis");
  const auto sql = [&](const std::string& query) { return database.value(query).value_or(""); };
  const Files files(word);
  Acknowledged acknowledged;
  int faults = 0;
  std::string kb;
  constexpr int kSyncedFiles = 150;
  test_support::TempDir folder{"load-bench-folder"};

  const auto start = Clock::now();
  if (scenario == "sync") {
    for (int n = 0; n < kSyncedFiles; ++n) {
      const auto [name, bytes] = files.nth("s", n);
      test_support::write_file(folder.path() / name, bytes);
    }
    kb = id_text(ada.data("POST", "/knowledge_base/new",
                          {{"team_id", team}, {"name", "synced"}, {"is_folder", true},
                           {"source_path", folder.path().string()}})["id"]);
    // Kills every 4 s until the folder's first sync has ended (its lock let go after it
    // logged its end), bounded.
    const auto synced = [&] {
      return run.output().find("Folder sync completed successfully") != std::string::npos &&
             !fs::exists(folder.path() / ".velmora.lock");
    };
    while (!synced() && Clock::now() - start < 10min) {
      test_support::wait_until(synced, 4s, 100ms);
      if (!synced()) faults += kill_a_backend(killer);
    }
  } else {
    kb = id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
    std::atomic<bool> uploading{true};
    auto threads = uploaders(ada, team, kb, files, uploading, acknowledged);
    // A database backend killed every 4 s for 40 s, or the queue's Redis killed (and
    // started again a second later, empty) every 10 s, four times.
    const auto until = [](Clock::time_point at) {
      test_support::wait_until([at] { return Clock::now() >= at; }, 60s, 50ms);
    };
    for (int k = 1; k <= (scenario == "redis" ? 4 : 10); ++k) {
      until(start + (scenario == "redis" ? 10s : 4s) * k);
      if (scenario == "redis") {
        redis->stop();
        until(Clock::now() + 1s);
        redis->start();
        ++faults;
      } else {
        faults += kill_a_backend(killer);
      }
    }
    until(Clock::now() + 4s);
    uploading = false;
    for (auto& t : threads) t.join();
  }
  const double loaded_s = std::chrono::duration<double>(Clock::now() - start).count();

  // The documents counted: the acknowledged ones, or every document of the synced folder.
  const auto documents = [&] {
    return scenario == "sync" ? "knowledge_base_id = " + kb : "id IN (" + id_list(acknowledged.ids) + ")";
  };
  const auto count = [&](const std::string& where) {
    return sql("SELECT count(*) FROM knowledge_documents WHERE " + documents() + " AND " + where);
  };
  // Until every counted document has ended and the queue holds no job to run, or until
  // nothing has ended for three minutes (a busy machine drains slowly but steadily).
  std::string ends_seen;
  auto last_end = Clock::now();
  test_support::wait_until(
      [&] {
        const std::string open = count("status NOT IN ('completed', 'failed')");
        const std::string jobs = scenario == "redis" ? "0"
                                                     : queue.value("SELECT count(*) FROM apalis_jobs WHERE status IN "
                                                                   "('Pending', 'Running', 'Retry')")
                                                           .value_or("?");
        const bool all_in = scenario != "sync" || count("true") == std::to_string(kSyncedFiles);
        if (open == "0" && jobs == "0" && all_in) return true;
        const std::string ends = count("status IN ('completed', 'failed')") + " " + jobs;
        if (ends != ends_seen) {
          ends_seen = ends;
          last_end = Clock::now();
        }
        return Clock::now() - last_end > 3min;
      },
      60min, 500ms);
  const double drained_s = std::chrono::duration<double>(Clock::now() - start).count();

  const std::string log = run.output();
  if (const char* keep = std::getenv("LOAD_BENCH_LOG")) test_support::write_file(keep, log);
  const Runs runs = Runs::of(log);
  const int total = scenario == "sync" ? std::stoi(count("true")) : static_cast<int>(acknowledged.ids.size());
  const int completed = std::stoi(count("status = 'completed'"));
  const int failed = std::stoi(count("status = 'failed'"));
  const int stranded = std::stoi(count("status NOT IN ('completed', 'failed')"));
  const std::string left_rows =
      scenario == "sync" ? "0"
                         : sql("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + kb +
                               " AND id NOT IN (" + id_list(acknowledged.ids) + ")");
  if (left_rows != "0")
    std::printf("  rows of no acknowledged upload:\n%s\n",
                sql("SELECT string_agg(id || ' ' || status || ' ' || title, E'\\n') FROM knowledge_documents WHERE "
                    "knowledge_base_id = " + kb + " AND id NOT IN (" + id_list(acknowledged.ids) + ")")
                    .c_str());
  const std::string synced_titles =
      sql("SELECT count(DISTINCT title) FROM knowledge_documents WHERE knowledge_base_id = " + kb);

  std::printf("%s: %.0f s of load with %d %s, drained after %.0f s\n", scenario.c_str(), loaded_s, faults,
              scenario == "redis" ? "Redis kills" : "backend kills", drained_s);
  if (scenario != "sync") {
    std::printf("  upload calls %d, refused %d (each sent again; given up after 40 calls: %d); by answer:\n",
                acknowledged.calls.load(), acknowledged.refused.load(), acknowledged.given_up.load());
    for (const auto& [message, n] : acknowledged.refusals) std::printf("    %5d  %s\n", n, message.c_str());
  }
  std::printf("  documents failed, by message:\n%s\n",
              sql("SELECT coalesce(string_agg(n || '  ' || m, E'\\n'), '') FROM (SELECT count(*) n, "
                  "left(coalesce(status_message, ''), 160) m FROM knowledge_documents WHERE " +
                  documents() + " AND status = 'failed' GROUP BY 2 ORDER BY 1 DESC) s")
                  .c_str());
  std::printf("  documents stranded:\n%s\n",
              sql("SELECT coalesce(string_agg(id || ' ' || status || ' ' || title, E'\\n'), '') FROM "
                  "knowledge_documents WHERE " +
                  documents() + " AND status NOT IN ('completed', 'failed')")
                  .c_str());
  if (scenario != "redis")
    std::printf("  queue jobs not ended (type, status, holder, attempts, document):\n%s\n",
                queue
                    .value("SELECT coalesce(string_agg(job_type || ' ' || status || ' ' || coalesce(lock_by, '-') || ' ' "
                           "|| attempts || ' ' || coalesce(payload->'identity'->>'knowledge_document_id', "
                           "payload->>'doc_id', ''), E'\\n'), '') FROM apalis_jobs WHERE status IN ('Pending', "
                           "'Running', 'Retry')")
                    .value_or("")
                    .c_str());
  // A run beyond the attempts its document's jobs record was a delivery beside a running one.
  int beside = 0;
  const struct {
    const char* kind;
    const char* job_types;
    const std::map<std::string, int>& ran;
  } kinds[] = {{"parse", "job_type LIKE '%ParseDoc'", runs.parse},
               {"chunk", "(job_type LIKE '%ChunkDoc' OR job_type LIKE '%TextChunk')", runs.chunk}};
  for (const auto& k : scenario == "redis" ? std::span(kinds, 0) : std::span(kinds)) {
    const std::string rows =
        queue
            .value("SELECT coalesce(string_agg(coalesce(payload->'identity'->>'knowledge_document_id', "
                   "payload->>'doc_id') || ' ' || attempts, E'\\n'), '') FROM apalis_jobs WHERE " +
                   std::string(k.job_types))
            .value_or("");
    std::map<std::string, int> attempts;
    std::istringstream lines(rows);
    std::string id;
    int n = 0;
    while (lines >> id >> n) attempts[id] += n;
    for (const auto& [doc, ran] : k.ran)
      if (ran > attempts[doc]) {
        ++beside;
        std::printf("  document %s: %d %s runs, its jobs record %d attempts\n", doc.c_str(), ran, k.kind,
                    attempts[doc]);
      }
  }
  std::printf("  parse runs per document (runs:documents) %s; chunk runs %s\n", Runs::histogram(runs.parse).c_str(),
              Runs::histogram(runs.chunk).c_str());
  std::printf("RESULT load %s acknowledged=%d completed=%d failed=%d stranded=%d refused=%d refused_rows_left=%s "
              "runs_beyond_attempts=%d synced_titles=%s faults=%d\n",
              scenario.c_str(), total, completed, failed, stranded, acknowledged.refused.load(), left_rows.c_str(),
              beside, synced_titles.c_str(), faults);
  const bool whole = scenario != "sync" || total == kSyncedFiles;
  return whole && completed == total && left_rows == "0" && beside == 0 && acknowledged.given_up == 0 ? 0 : 1;
}
