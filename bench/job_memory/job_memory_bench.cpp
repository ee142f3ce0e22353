// job_memory_bench <sheet.xlsx> <pdfs> ours|kept: resident memory of the job workers
// while they take three 3.2 MB pasted texts, then <pdfs> two-page PDFs and then a
// workbook, one after another, each text, the PDFs together and the workbook given 5 s of
// rest after their jobs have ended (see run). "ours" returns freed memory as the program
// does; "kept" leaves that off. Prints "base_mb=<b> text_peak_mb=<p> text_after_mb=<a>
// pdf_peak_mb=<p> pdf_after_mb=<a> sheet_peak_mb=<p> sheet_after_mb=<a>".
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "documents_world.hpp"
#include "index_world.hpp"
#include "lexavo/lexavo.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "test_support/temp_dir.hpp"
#include "tracing/tracing.hpp"
#include "utils/freed_memory.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace pipeline_job;

namespace {

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident figure since the last `take`, sampled every 10 ms.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!done_) {
            const double now = resident_mb();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~PeakSampler() {
    done_ = true;
    thread_.join();
  }
  double take() { return peak_.exchange(resident_mb()); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// About `bytes` of text: sentences of words drawn from a small vocabulary.
std::string prose(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"memory", "paper", "result",  "method",  "sample", "figure", "model", "measure",
                                "theory", "data",  "section", "network", "signal", "energy", "field", "value"};
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    for (int i = 0; i < 12; ++i) (text += words[random() % 16]) += ' ';
    text.back() = '.';
    text += random() % 8 == 0 ? "\n\n" : " ";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: job_memory_bench <sheet.xlsx> <pdfs> ours|kept\n");
    return 2;
  }
  const int pdfs = std::atoi(argv[2]);
  const bool ours = std::string(argv[3]) == "ours";
  tracing::install_stdout("warn");
  test_support::TempDir uploads("job-memory-bench");
  ::setenv("LOCAL_FILE_DIR", uploads.path().c_str(), 1);
  auto& index = pipeline_job_test::IndexWorld::get();
  auto& world = pipeline_job_test::DocumentsWorld::get();
  std::optional<utils::freed_memory::Return> returning;
  if (ours) returning.emplace();

  auto conn = open_apalis(std::nullopt, test_support::PgCluster::shared().create_database());
  if (!conn) {
    std::fprintf(stderr, "queue: %s\n", conn.error().c_str());
    return 1;
  }
  Handlers handlers;
  handlers.parse_doc = task::parse_document::handler(lexavo::engine());
  handlers.chunk_doc = task::chunk::document::handler();
  handlers.chunk_text = task::chunk::text::handler();
  Monitor monitor = Monitor::from(*conn, handlers);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

  PeakSampler sampler;
  // Runs one job to its end and rests; false when the document did not complete.
  // Waits for one job to end; false when it did not complete.
  auto ended = [&](std::int64_t doc) {
    const auto start = Clock::now();
    while (!world.settled(doc) && Clock::now() - start < std::chrono::minutes(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The model fake keeps every request it answered: that is the harness's memory.
    index.fake.http().clear_requests();
    const std::string status = world.status(doc);
    if (status != "completed|")
      std::fprintf(stderr, "document %lld ended %s\n", static_cast<long long>(doc), status.c_str());
    return status == "completed|";
  };
  auto rest = [&](const char* what, double& peak, double& after) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    peak = std::max(peak, sampler.take());
    after = std::max(after, resident_mb());
    std::fprintf(stderr, "%s: peak %.0f MB, after rest %.0f MB resident, %.0f MB allocated\n", what, peak,
                 resident_mb(), static_cast<double>(utils::freed_memory::in_use_bytes()) / (1024.0 * 1024.0));
  };
  auto settle = [&](std::int64_t doc, const char* what, double& peak, double& after) {
    if (!ended(doc)) return false;
    rest(what, peak, after);
    return true;
  };
  auto text_job = [&](std::string text) {
    const auto doc = world.new_text_document();
    task::TextChunk job{70,
                        doc,
                        8,
                        7,
                        task::chunk::text::TextSource{std::nullopt, std::move(text), std::nullopt, std::nullopt},
                        chunk_splitter::ChunkSplitterType::TokenChunker,
                        false};
    return conn->push_blocking(job) ? doc : -1;
  };

  auto parse_job = [&](const fs::path& file, const char* type) -> std::int64_t {
    const auto doc = world.new_document(type, file.string());
    return conn->push_blocking(task::ParseDoc{{7, 8, 70, doc}, task::DocumentParseType::Create}) ? doc : -1;
  };

  double ignored = 0, base = 0, text_peak = 0, text_after = 0, pdf_peak = 0, pdf_after = 0, sheet_peak = 0,
         sheet_after = 0;
  const fs::path files = uploads.path() / "files" / "7";
  auto jobs = [&] {
    if (!settle(text_job(prose(20'000, 1)), "warm-up text", ignored, ignored)) return false;
    base = resident_mb();
    (void)sampler.take();
    for (unsigned i = 0; i < 3; ++i)
      if (!settle(text_job(prose(3'200'000, 10 + i)), "text", text_peak, text_after)) return false;
    for (int i = 0; i < pdfs; ++i)
      if (!ended(parse_job(pipeline_job_test::make_pdf(files, "p" + std::to_string(i) + ".pdf", 2), "pdf")))
        return false;
    rest("pdfs", pdf_peak, pdf_after);
    const fs::path sheet = files / "rows.xlsx";
    fs::copy_file(argv[1], sheet);
    return settle(parse_job(sheet, "sheet"), "sheet", sheet_peak, sheet_after);
  };
  const bool done = jobs();
  boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
  for (auto& t : threads) t.join();
  if (!done) return 1;
  std::printf(
      "base_mb=%.0f text_peak_mb=%.0f text_after_mb=%.0f pdf_peak_mb=%.0f pdf_after_mb=%.0f sheet_peak_mb=%.0f "
      "sheet_after_mb=%.0f\n",
      base, text_peak, text_after, pdf_peak, pdf_after, sheet_peak, sheet_after);
  return 0;
}
