// Files uploaded through the headless page as a browser sends them: the page's own
// multipart form with the file's bytes, posted to the page server. A real paper from the
// TeX documentation goes through the page's bridge script (window.__velmora.upload, run
// by node with a FormData) and is followed to completed; a file of 150 MB is stored,
// recorded and queued with the program's peak memory growing by less than three times
// its size; a file above the upload limit is refused from the request's head, and the
// bridge script hands the page the message.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "road_world.hpp"
#include "test_support/wait.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

const std::string kBoundary = "page-form-7d3a";

// The kilobytes of a /proc/<pid>/status line ("VmHWM", "VmRSS").
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The form a browser builds from a FormData of the parameters and one file.
std::string page_form(const json& params, const std::string& name, const std::string& bytes) {
  std::string out = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" + params.dump() +
                    "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  out.reserve(out.size() + bytes.size() + 64);
  out += bytes;
  return out + "\r\n--" + kBoundary + "--\r\n";
}

// Sends a request's head without its body and reads the answer.
HttpReply head_only_request(const std::string& page_url, const std::string& head) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  const std::string rest = page_url.substr(std::string("http://").size());
  const std::string host_port = rest.substr(0, rest.find('/'));
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address(host_port.substr(0, host_port.find(':'))),
                  static_cast<unsigned short>(std::stoi(host_port.substr(host_port.find(':') + 1)))});
  const timeval patience{60, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  asio::write(socket, asio::buffer(head));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(socket, buffer, res, ec);
  return {res.result_int(), res.body(), {}};
}

const json kRecord = {{"path", "/v1/api/knowledge_documents/upload"}, {"method", "POST"}};

class PageUpload : public ::testing::Test {
 protected:
  void SetUp() override { install_layout_model(home_); }

  std::vector<std::pair<std::string, std::string>> settings() const {
    auto all = program_settings(models_);
    for (auto& setting : document_ai_settings(documents_)) all.push_back(std::move(setting));
    return all;
  }

  static json record_of(const std::string& key) {
    json record = kRecord;
    record["headers"] = {{"Authorization", "Bearer " + key}};
    return record;
  }

  // The bridge's reply to one upload posted as a browser posts the page's form.
  HttpReply upload(const ProgramRun& run, const std::string& key, const json& params, const std::string& name,
                   std::string bytes) {
    const std::string page = run.page_url();
    return http_request(page.substr(0, page.find("/index.html")) + "/__velmora/upload",
                        boost::beast::http::verb::post,
                        {{"X-Velmora-Token", page.substr(page.find("token=") + 6)},
                         {"X-Velmora-Request", record_of(key).dump()},
                         {"Content-Type", "multipart/form-data; boundary=" + kBoundary}},
                        page_form(params, name, std::move(bytes)));
  }

  // What the page's upload(request, form) settles with: {"value": ...} or {"error": ...}.
  // `source` is the file's path, or the size of a file of zeros.
  json upload_from_page(const ProgramRun& run, const std::string& key, const json& params, const std::string& name,
                        const std::string& source) {
    const std::string page = run.page_url();
    const fs::path out = home_.root / "page-upload.json";
    const auto quoted = [](const std::string& text) {
      std::string q = "'";
      for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    const std::string command = "node " + quoted(kSource + "/app/tests/road/page_upload.mjs") + " " +
                                quoted(page.substr(0, page.find("/index.html"))) + " " +
                                quoted(page.substr(page.find("token=") + 6)) + " " + quoted(record_of(key).dump()) +
                                " " + quoted(params.dump()) + " " + quoted(name) + " " + quoted(source) + " > " +
                                quoted(out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return json::parse(read_file(out), nullptr, false);
  }

  Home home_;
  test_support::ModelFake models_;
  test_support::DocumentAiFake documents_;
};

TEST_F(PageUpload, LargeFilesGoThroughThePageWithinTheirSizeAndAboveTheLimitAreRefused) {
  ProgramRun run(home_, settings());
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  ASSERT_TRUE(run.wait_for("Database monitor thread started", 60s)) << run.output();
  const std::string page = run.page_url();
  const PageBridge bridge(page);
  Person ada(bridge, "ada.uploads");
  ada.sign_up("ada-pass-word");
  const std::string team = id_text(ada.data("POST", "/team/new", {{"name", "uploads"}, {"description", "big"}})["id"]);
  const std::string kb = id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Big"}})["id"]);
  const json params = {{"team_id", team},
                       {"knowledge_base_id", kb},
                       {"document_purpose", {"knowledge_qa"}},
                       {"tags", json::array()},
                       {"upload_type", {{"type", "file"}}}};
  const std::string key = ada.key();

  // A real paper of a few megabytes, sent by the page's bridge script, is stored and
  // followed to completed.
  const std::string paper_path = "/usr/share/doc/texlive-doc/dvipdfmx/tug2005.pdf";
  const std::string paper = read_file(paper_path);
  ASSERT_GT(paper.size(), 2u << 20) << "texlive-doc is needed for the paper";
  const json stored = upload_from_page(run, key, params, "tug2005.pdf", paper_path);
  ASSERT_TRUE(stored.contains("value")) << stored.dump();
  const json answer = json::parse(stored["value"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(answer.value("success", false)) << answer.dump();
  const std::string paper_id = id_text(answer["data"]["id"]);
  EXPECT_EQ(field(answer["data"], "file_size"), std::to_string(paper.size()));
  std::string status;
  test_support::wait_until(
      [&] {
        status = field(ada.data("GET", "/knowledge_documents/info/" + paper_id), "status");
        return status == "completed" || status == "failed";
      },
      std::chrono::minutes(3), std::chrono::milliseconds(100));
  EXPECT_EQ(status, "completed") << run.output();

  // 150 MB: accepted, recorded and queued, the program's peak growing by less than three
  // times the file (the peak is reset first, so only this upload counts).
  constexpr std::size_t kLarge = 150u << 20;
  std::string large = "%PDF-1.4\n";
  large.resize(kLarge, 'x');
  { std::ofstream(fs::path("/proc") / std::to_string(run.pid()) / "clear_refs") << "5"; }
  const long before_kib = status_kib(run.pid(), "VmRSS");
  auto big = upload(run, key, params, "large.pdf", std::move(large));
  const long peak_kib = status_kib(run.pid(), "VmHWM");
  ASSERT_EQ(big.status, 200u) << big.body;
  const json big_reply = json::parse(big.body, nullptr, false);
  ASSERT_TRUE(big_reply.value("ok", false)) << big.body;
  const json big_answer = json::parse(big_reply["value"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(big_answer.value("success", false)) << big_answer.dump();
  EXPECT_EQ(field(big_answer["data"], "file_size"), std::to_string(kLarge));
  const std::string big_id = id_text(big_answer["data"]["id"]);
  EXPECT_EQ(sql_value(home_, "velmora", "SELECT file_size FROM knowledge_documents WHERE id = " + big_id).value_or(""),
            std::to_string(kLarge));
  EXPECT_EQ(sql_value(home_, "apalis",
                      "SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%ParseDoc' AND "
                      "payload->'identity'->>'knowledge_document_id' = '" +
                          big_id + "'")
                .value_or(""),
            "1");
  const long growth_kib = peak_kib - before_kib;
  EXPECT_LT(growth_kib, static_cast<long>(3 * kLarge / 1024)) << "peak grew by " << growth_kib << " KiB";

  // 250 MB is above the limit (200 MB): refused from the request's head alone, and the
  // page's upload() fails with the message for the page to show.
  const std::string too_large = "The upload is larger than the limit of 200 MB";
  const std::string head = "POST /__velmora/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velmora-Token: " +
                           page.substr(page.find("token=") + 6) + "\r\nX-Velmora-Request: " + kRecord.dump() +
                           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                           "\r\nContent-Length: " + std::to_string(250u << 20) + "\r\n\r\n";
  const HttpReply refused = head_only_request(page, head);
  EXPECT_EQ(refused.status, 413u);
  EXPECT_EQ(json::parse(refused.body, nullptr, false), json({{"ok", false}, {"error", too_large}}));
  EXPECT_EQ(upload_from_page(run, key, params, "too-large.pdf", std::to_string(250u << 20)),
            json({{"error", too_large}}));
  // A bridge call is no upload: over 1 MiB it is answered 413 too (it used to get no answer).
  const auto call = http_request(page.substr(0, page.find("/index.html")) + "/__velmora/invoke",
                                 boost::beast::http::verb::post,
                                 {{"X-Velmora-Token", page.substr(page.find("token=") + 6)},
                                  {"Content-Type", "application/json"}},
                                 std::string((1u << 20) + 1, ' '));
  EXPECT_EQ(call.status, 413u);
}

// Heads sent by a careless or hostile client: one whose Content-Length is no number is
// answered 400 with the cause (it used to get the connection closed without a word), and
// heads that declare large uploads and then send a trickle hold only what has come.
TEST_F(PageUpload, MalformedHeadsAreAnsweredAndTrickledUploadsHoldOnlyWhatCame) {
  ProgramRun run(home_, settings());
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const std::string page = run.page_url();
  const std::string token = page.substr(page.find("token=") + 6);
  const std::string upload_head = "POST /__velmora/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velmora-Token: " + token +
                                  "\r\nX-Velmora-Request: " + kRecord.dump() +
                                  "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary;
  for (const std::string length : {"12abc", "-5", "1 2"}) {
    const HttpReply refused = head_only_request(page, upload_head + "\r\nContent-Length: " + length + "\r\n\r\n");
    EXPECT_EQ(refused.status, 400u) << length;
    EXPECT_NE(refused.body.find("Content-Length"), std::string::npos) << length << ": " << refused.body;
  }

  namespace asio = boost::asio;
  const std::string rest = page.substr(std::string("http://").size());
  const std::string host_port = rest.substr(0, rest.find('/'));
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host_port.substr(0, host_port.find(':'))),
                                         static_cast<unsigned short>(std::stoi(host_port.substr(host_port.find(':') + 1))));
  constexpr int kHeads = 100;
  constexpr std::size_t kDeclared = 150u << 20;
  const long before_kib = status_kib(run.pid(), "VmSize");
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> trickles;
  for (int i = 0; i < kHeads; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect(endpoint);
    asio::write(*socket, asio::buffer(upload_head + "\r\nContent-Length: " + std::to_string(kDeclared) +
                                      "\r\n\r\n--" + kBoundary + "\r\n"));
    trickles.push_back(std::move(socket));
  }
  // Reserving the declared lengths would take all of them (15 GB); the new connections'
  // buffers and the allocator's arenas for the threads serving them take some. Watched
  // for 3 s while the program reads the heads: the growth never reaches a quarter.
  const long declared_kib = static_cast<long>(kHeads * (kDeclared >> 10));
  long growth_kib = 0;
  EXPECT_FALSE(test_support::wait_until(
      [&] {
        growth_kib = status_kib(run.pid(), "VmSize") - before_kib;
        return growth_kib >= declared_kib / 4;
      },
      3s))
      << kHeads << " heads of " << kDeclared << " bytes grew the address space by " << growth_kib << " KiB";
  trickles.clear();
  // The program goes on serving its page.
  const auto call = http_request(page.substr(0, page.find("/index.html")) + "/__velmora/invoke",
                                 boost::beast::http::verb::post,
                                 {{"X-Velmora-Token", token}, {"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(call.status, 200u) << call.body;
}

}  // namespace
