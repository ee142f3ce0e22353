// The road's timings through the real headless program and its page bridge, the models
// at the loopback fake answering at once (what each figure covers: see run). Prints
// where the texts' time went, then "RESULT road pdf20_to_searchable_s=<a>
// texts20_to_searchable_s=<b> texts20_own_s=<c> first_frame_ms=<d> own_share=<e>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "program_stores.hpp"
#include "road_world.hpp"
#include "test_support/wait.hpp"

using namespace road;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The model times subtracted from a wall time overlap one another, so what is left can
// come out below zero: our own time is then nothing that can be told apart.
double at_least_zero(double seconds) { return std::max(seconds, 0.0); }

// A page of prose, different for each `n` (the same text twice is stored once).
std::string one_page_text(int n) {
  static const char* words[] = {"glacier", "moraine", "survey", "meltwater", "ridge", "lichen",  "sample", "core",
                                "season",  "ice",     "valley", "sediment",  "layer", "climate", "record", "field"};
  std::string text = "Field report " + std::to_string(n) + ".";
  for (int i = 0; i < 450; ++i) {
    text += ' ';
    text += words[(i * 7 + n * 3 + i / 16) % 16];
    if (i % 15 == 14) text += '.';
  }
  return text;
}

// The text jobs' stage times from the program's log ("... [perf] stages doc_id: 7
// parse_us=12 ..."), summed over the documents other than `skip`, in microseconds.
std::map<std::string, long long> stage_sums(const std::string& log, const std::string& skip, int& documents) {
  std::map<std::string, long long> sums;
  documents = 0;
  static const std::regex line(R"(\[chunk_text\] \[perf\] stages doc_id: (\d+)((?: \w+_us=\d+)+))");
  static const std::regex field(R"((\w+)_us=(\d+))");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if ((*it)[1] == skip) continue;
    ++documents;
    const std::string fields = (*it)[2];
    for (std::sregex_iterator f(fields.begin(), fields.end(), field); f != end; ++f)
      if (!(*f)[1].str().ends_with("_total")) sums[(*f)[1]] += std::stoll((*f)[2]);
  }
  return sums;
}

// The fields of the first line matching `pattern` (its first group the fields), by name,
// in microseconds; clocks ("…_total_us") left out.
std::map<std::string, long long> fields_of(const std::string& log, const std::string& pattern) {
  std::map<std::string, long long> out;
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(pattern))) return out;
  static const std::regex field(R"((\w+)_us=(\d+))");
  const std::string fields = m[1];
  for (std::sregex_iterator f(fields.begin(), fields.end(), field), end; f != end; ++f)
    if (!(*f)[1].str().ends_with("_total")) out[(*f)[1]] = std::stoll((*f)[2]);
  return out;
}

// From a push to a worker taking the job, summed over the jobs of `job_type` (as the
// queue recorded it), in microseconds.
long long queue_wait_us(const Home& home, const std::string& job_type) {
  return std::stoll(sql_value(home, "apalis",
                              "SELECT coalesce(round(sum(extract(epoch FROM lock_at - run_at)) * 1e6), 0) FROM "
                              "apalis_jobs WHERE job_type = '" +
                                  job_type + "'")
                        .value_or("0"));
}

// The program's sparse model clock as the last job to end so far logged it: how long the
// in-process model has run in all.
std::chrono::microseconds sparse_model_clock(const std::string& log) {
  static const std::regex clock(R"(\[perf\] stages doc_id: \d+ .*sparse_model_total_us=(\d+))");
  long long latest = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), clock), end; it != end; ++it)
    latest = std::max(latest, std::stoll((*it)[1]));
  return std::chrono::microseconds(latest);
}

// When the program logged the last of the texts' documents (ids other than `skip`) as
// completed, on the system clock; none without such a line.
std::optional<std::chrono::system_clock::time_point> last_text_completed(const std::string& log,
                                                                          const std::string& skip) {
  static const std::regex line(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z [^\n]*\[chunk_text\] Document marked as completed\. doc_id: (\d+))");
  std::optional<std::chrono::system_clock::time_point> latest;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if ((*it)[8] == skip) continue;
    std::tm t{};
    t.tm_year = std::stoi((*it)[1]) - 1900;
    t.tm_mon = std::stoi((*it)[2]) - 1;
    t.tm_mday = std::stoi((*it)[3]);
    t.tm_hour = std::stoi((*it)[4]);
    t.tm_min = std::stoi((*it)[5]);
    t.tm_sec = std::stoi((*it)[6]);
    const auto at = std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::microseconds(std::stoll((*it)[7]));
    if (!latest || at > *latest) latest = at;
  }
  return latest;
}

}  // namespace

int main() {
  Home home;
  test_support::ModelFake models;
  plan_search_and_quote(models);
  install_layout_model(home);
  ProgramRun run(home, program_settings(models));
  if (!run.wait_for("Velmora is ready", 180s) || !run.wait_for("Database monitor thread started", 60s)) {
    std::fprintf(stderr, "the program did not start:\n%s\n", run.output().c_str());
    return 1;
  }
  const PageBridge bridge(run.page_url());
  const ChannelListener channels(run.page_url());
  Person ada(bridge, "ada.lovelace");
  ada.sign_up("ada-pass-word");
  const std::string team =
      id_text(ada.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  const std::string kb =
      id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
  ProgramDatabase database(home, "velmora");
  const auto sql = [&](const std::string& query) { return database.value(query).value_or(""); };
  // The knowledge base's documents that ended, as "completed failed", in one look.
  const auto ended = [&] {
    return sql("SELECT count(*) FILTER (WHERE status = 'completed') || ' ' || count(*) FILTER (WHERE status = 'failed') "
               "FROM knowledge_documents WHERE knowledge_base_id = " + kb);
  };
  // True once `documents` are completed or one has failed; the caller tells which.
  const auto all_ended = [&](int documents) {
    const std::string now = ended();
    return now == std::to_string(documents) + " 0" || (!now.empty() && !now.ends_with(" 0"));
  };
  const auto failed = [&] { return !ended().ends_with(" 0"); };

  // The paper.
  test_support::TempDir files{"road-bench"};
  const std::string paper = generated_paper(files.path(), 20);
  const auto busy_before_pdf = models.embedding_busy_time();
  const auto pdf_start = Clock::now();
  const std::string pdf_id =
      field(ada.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "paper.pdf", paper)), "id");
  if (!test_support::wait_until([&] { return all_ended(1); }, std::chrono::minutes(10), 1ms) ||
      failed()) {
    std::fprintf(stderr, "the paper was not completed:\n%s\n", run.output().c_str());
    return 1;
  }
  const double pdf_s = seconds_since(pdf_start);
  const auto pdf_busy = models.embedding_busy_time() - busy_before_pdf;
  const std::string pdf_chunks = sql("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + pdf_id);
  if (pdf_chunks == "0" || vector_points(home, "document_id", std::stoll(pdf_id)).value_or(0) == 0) {
    std::fprintf(stderr, "the completed paper has no chunks or points\n");
    return 1;
  }
  const auto pdf_model = sparse_model_clock(run.output());
  double pdf_outside_s = 0;  // layout model and rendering
  {
    const std::string log = run.output();
    const std::string fields = R"(((?: \w+_us=\d+)+))";
    const auto parse_job = fields_of(log, R"(\[parse_document\] \[perf\] stages doc_id: )" + pdf_id + fields);
    const auto pipeline = fields_of(log, R"(\[perf\] pipeline stages((?: ?\w+_us=\d+)+))");
    const auto chunk_job = fields_of(log, R"(\[chunk_document\] \[perf\] stages doc_id: )" + pdf_id + fields);
    const auto at = [](const std::map<std::string, long long>& m, const std::string& k) {
      auto it = m.find(k);
      return it == m.end() ? 0LL : it->second;
    };
    pdf_outside_s = (at(pipeline, "rendering") + at(pipeline, "layout_model")) / 1e6;
    std::fprintf(stderr, "paper: %.2f s, %s chunks; by stage, ms:\n", pdf_s, pdf_chunks.c_str());
    std::fprintf(stderr, "  parse job    queue_wait %.1f", queue_wait_us(home, "pipeline_job::task::parse_document::ParseDoc") / 1e3);
    for (const char* k : {"status", "parse", "rows", "push"}) std::fprintf(stderr, "  %s %.1f", k, at(parse_job, k) / 1e3);
    std::fprintf(stderr, "\n  parse        ");
    for (const auto& [k, v] : pipeline) std::fprintf(stderr, " %s %.1f", k.c_str(), v / 1e3);
    std::fprintf(stderr, "\n  chunk job    queue_wait %.1f", queue_wait_us(home, "pipeline_job::task::chunk::document::ChunkDoc") / 1e3);
    for (const char* k : {"rows", "chunking", "collection", "embeddings", "upsert", "status"})
      std::fprintf(stderr, "  %s %.1f", k, at(chunk_job, k) / 1e3);
    std::fprintf(stderr, "\n  outside      rendering+layout model %.1f, sparse model %.1f, model fake %.1f\n",
                 pdf_outside_s * 1e3, std::chrono::duration<double, std::milli>(pdf_model).count(),
                 std::chrono::duration<double, std::milli>(pdf_busy).count());
  }

  // Twenty one-page texts.
  const auto busy_before_texts = models.embedding_busy_time();
  const auto model_before_texts = pdf_model;
  const auto texts_start = Clock::now();
  const auto texts_start_wall = std::chrono::system_clock::now();
  std::vector<double> upload_ms;
  for (int n = 0; n < 20; ++n) {
    const auto called = Clock::now();
    ada.data(
        "POST", "/knowledge_documents/upload/local",
        queued_upload(team, kb,
                      {{"type", "text"}, {"title", "Report " + std::to_string(n)}, {"content", one_page_text(n)}}));
    upload_ms.push_back(seconds_since(called) * 1000);
  }
  const double uploads_s = seconds_since(texts_start);
  if (!test_support::wait_until([&] { return all_ended(21); }, std::chrono::minutes(10), 1ms) ||
      failed()) {
    std::fprintf(stderr, "the texts were not completed:\n%s\n", run.output().c_str());
    return 1;
  }
  const double texts_s = seconds_since(texts_start);
  const auto texts_busy = models.embedding_busy_time() - busy_before_texts;
  const auto texts_model = sparse_model_clock(run.output()) - model_before_texts;
  const std::string text_points =
      sql("SELECT count(DISTINCT document_id) FROM knowledge_chunks JOIN knowledge_documents d ON d.id = document_id "
          "WHERE d.knowledge_base_id = " +
          kb + " AND d.id <> " + pdf_id);
  if (text_points != "20") {
    std::fprintf(stderr, "%s of 20 texts have chunks\n", text_points.c_str());
    return 1;
  }
  const std::string text_chunks =
      sql("SELECT count(*) FROM knowledge_chunks JOIN knowledge_documents d ON d.id = document_id "
          "WHERE d.knowledge_base_id = " + kb + " AND d.id <> " + pdf_id);
  std::fprintf(stderr, "texts: %.2f s, %s chunks, of which the sparse model ran %.3f s and the fake answered %.3f s\n",
               texts_s, text_chunks.c_str(), std::chrono::duration<double>(texts_model).count(),
               std::chrono::duration<double>(texts_busy).count());
  std::sort(upload_ms.begin(), upload_ms.end());
  std::fprintf(stderr, "  the 20 upload calls took %.3f s (per call median %.1f ms, slowest %.1f ms); the last text ended %.3f s after them\n",
               uploads_s, upload_ms[upload_ms.size() / 2], upload_ms.back(), texts_s - uploads_s);
  if (const auto marked = last_text_completed(run.output(), pdf_id))
    std::fprintf(stderr, "  the program marked the last text completed %.3f s after the first call; the bench's look saw it %.3f s later\n",
                 std::chrono::duration<double>(*marked - texts_start_wall).count(),
                 texts_s - std::chrono::duration<double>(*marked - texts_start_wall).count());

  {
    // From a push to a worker taking the job, as the queue recorded it.
    int documents = 0;
    auto sums = stage_sums(run.output(), pdf_id, documents);
    sums["queue_wait"] = queue_wait_us(home, "pipeline_job::task::chunk::text::TextChunk");
    std::fprintf(stderr, "texts by stage over %d documents, sum ms (mean per document ms):\n", documents);
    for (const char* stage : {"queue_wait", "parse", "chunking", "embeddings", "upsert", "rows", "status", "collection"})
      std::fprintf(stderr, "  %-11s %9.1f (%.2f)\n", stage, sums[stage] / 1e3,
                   documents ? sums[stage] / 1e3 / documents : 0.0);
  }

  // Questions: from the stream call to the first frame on the page channel.
  std::vector<double> first_frames;
  for (int n = 0; n < 7; ++n) {
    const std::string channel = "q" + std::to_string(n);
    const json turn = {{"team_id", team},   {"message", "Why does reading order matter in two columns?"},
                       {"stream", true},    {"intention", "knowledge_qa"},
                       {"search_kb", true}, {"knowledge_base_ids", {kb}}};
    const auto asked = Clock::now();
    auto streaming = std::async(std::launch::async, [&] { return ada.stream("/v1/chat/completions", turn, channel); });
    const bool framed =
        test_support::wait_until([&] { return channels.heard(channel); }, std::chrono::seconds(60), 1ms);
    first_frames.push_back(seconds_since(asked) * 1000);
    const json done = streaming.get();
    if (!framed || !done.value("ok", false) ||
        answer_of(turn_events(channels, channel)).find("reading order") == std::string::npos) {
      std::fprintf(stderr, "the question was not answered: %s\n", done.dump().c_str());
      return 1;
    }
  }
  {
    // Each question's steps as the server logged them, in question order; the rest of
    // its first frame is the page bridge: the call reaching the route, and the frame
    // going from the stream's body to the page channel.
    static const std::regex line(
        R"(\[completions\] \[perf\] first frame user_id: \d+ prepare_us=(\d+) setup_us=(\d+) first_event_us=(\d+) written_us=(\d+))");
    const std::string log = run.output();
    std::vector<std::vector<double>> steps(5);
    std::size_t n = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end && n < first_frames.size(); ++it, ++n) {
      double server_ms = 0;
      for (int k = 0; k < 4; ++k) {
        steps[k].push_back(std::stoll((*it)[k + 1]) / 1e3);
        server_ms += steps[k].back();
      }
      steps[4].push_back(first_frames[n] - server_ms);
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::fprintf(stderr, "first frame by step over %zu questions, median ms:\n", n);
    const char* names[] = {"session, history and base reads", "agent set-up", "first event written",
                           "frame into the stream", "bridge: call in and frame to the page"};
    for (int k = 0; k < 5; ++k) std::fprintf(stderr, "  %-38s %7.2f\n", names[k], median(steps[k]));
  }
  std::sort(first_frames.begin(), first_frames.end());
  const double first_frame_ms = first_frames[first_frames.size() / 2];

  const double waited = std::chrono::duration<double>(pdf_busy + texts_busy).count();
  const double own_share = 1.0 - waited / (pdf_s + texts_s);
  run.signal(SIGTERM);
  run.wait_exit();
  std::printf(
      "RESULT road pdf20_to_searchable_s=%.2f pdf20_own_s=%.2f texts20_to_searchable_s=%.2f texts20_own_s=%.2f "
      "first_frame_ms=%.1f own_share=%.3f\n",
      pdf_s, at_least_zero(pdf_s - pdf_outside_s - std::chrono::duration<double>(pdf_model + pdf_busy).count()),
      texts_s, at_least_zero(texts_s - std::chrono::duration<double>(texts_busy + texts_model).count()),
      first_frame_ms, own_share);
  return 0;
}
