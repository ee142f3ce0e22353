// A generated paper from its parse job until every chunk is a searchable point, through
// the real parse and chunk workers; the embedding fake answers each request after 50 ms.
// Prints "RESULT ingest pages_per_s=<p> own_share=<s> chunks=<n>" where own_share is the
// share of the wall time with no embedding request in flight.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "documents_world.hpp"
#include "index_world.hpp"
#include "lexavo/lexavo.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "test_support/temp_dir.hpp"
#include "tracing/tracing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace pipeline_job;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ingest_bench <paper.pdf> <pages>\n");
    return 2;
  }
  tracing::install_stdout("warn");
  test_support::TempDir uploads("ingest-bench");
  ::setenv("LOCAL_FILE_DIR", uploads.path().c_str(), 1);
  ::setenv("LEXAVO_MODE", "LOCAL", 1);
  ::setenv("DOC_SERVICE_TYPE", "lexavo", 1);
  auto& index = pipeline_job_test::IndexWorld::get();
  auto& world = pipeline_job_test::DocumentsWorld::get();
  index.fake.set_embedding_latency(std::chrono::milliseconds(50));

  const fs::path pdf = uploads.path() / "files" / "7" / "paper.pdf";
  fs::create_directories(pdf.parent_path());
  fs::copy_file(argv[1], pdf);
  const auto doc = world.new_document("pdf", pdf.string());
  auto conn = open_apalis(std::nullopt, test_support::PgCluster::shared().create_database());
  if (!conn) {
    std::fprintf(stderr, "queue: %s\n", conn.error().c_str());
    return 1;
  }
  Handlers handlers;
  handlers.parse_doc = task::parse_document::handler(lexavo::engine());
  handlers.chunk_doc = task::chunk::document::handler();
  Monitor monitor = Monitor::from(*conn, handlers);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

  const auto busy_before = index.fake.embedding_busy_time();
  const auto start = Clock::now();
  if (!conn->push_blocking(task::ParseDoc{{7, 8, 70, doc}, task::DocumentParseType::Create})) return 1;
  while (!world.settled(doc) && Clock::now() - start < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double busy = std::chrono::duration<double>(index.fake.embedding_busy_time() - busy_before).count();
  boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
  for (auto& t : threads) t.join();

  const std::string status = world.status(doc);
  const std::string chunks =
      world.one("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + std::to_string(doc));
  const auto points = index.points_of(doc).size();
  if (status != "completed|" || std::to_string(points) != chunks) {
    std::fprintf(stderr, "ingest did not complete: %s, %zu points for %s rows\n", status.c_str(), points,
                 chunks.c_str());
    return 1;
  }
  std::printf("RESULT ingest pages_per_s=%.2f own_share=%.3f chunks=%s\n", std::atoi(argv[2]) / wall, 1.0 - busy / wall,
              chunks.c_str());
  return 0;
}
