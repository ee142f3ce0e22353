// The real program while it indexes, met by hostile and unlucky input through its page
// and its API at once: a flood of idle connections to the page port from strangers
// without the token, a PDF whose page tree claims a billion pages, a spreadsheet that
// inflates a thousandfold, and web-page uploads of a loopback service in Server mode.
// It must stay alive, keep answering its page, refuse what it must with the reason, and
// finish indexing the normal papers. Its data folder is its owner's alone.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "road/road_world.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/wait.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

unsigned page_port(const std::string& url) {
  const std::string rest = url.substr(std::string("http://127.0.0.1:").size());
  return static_cast<unsigned>(std::stoi(rest.substr(0, rest.find('/'))));
}

// `count` idle loopback connections to `port`, opened at once and held until the end of
// the scope (or until the program closes them); connecting gives up after `patience`.
class Flood {
 public:
  Flood(unsigned port, int count, std::chrono::seconds patience) {
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port));
    for (int i = 0; i < count; ++i) {
      auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io_);
      auto* s = socket.get();
      socket->async_connect(endpoint, [this, s](boost::system::error_code ec) {
        if (ec) return;
        ++connected_;
        s->async_read_some(boost::asio::buffer(byte_), [this](boost::system::error_code, std::size_t) { ++closed_; });
      });
      sockets_.push_back(std::move(socket));
    }
    test_support::wait_until([&] { return io_.run_for(std::chrono::milliseconds(20)), connected_ == count; }, patience);
  }
  int connected() const { return connected_; }
  // How many of them the program has closed by now.
  int closed() {
    io_.run_for(std::chrono::milliseconds(20));
    return closed_;
  }

 private:
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets_;
  char byte_[1];
  int connected_ = 0;
  int closed_ = 0;
};

// A workbook of one sheet holding `cells` empty cells, deflated about a thousandfold.
std::string cell_bomb(const fs::path& folder, long cells) {
  const fs::path out = folder / "cells.xlsx";
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('[Content_Types].xml', '<Types/>')\n"
      "z.writestr('xl/workbook.xml', '<workbook xmlns:r=\"r\"><sheets><sheet name=\"Cells\" sheetId=\"1\" "
      "r:id=\"rId1\"/></sheets></workbook>')\n"
      "z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id=\"rId1\" "
      "Target=\"worksheets/sheet1.xml\" Type=\"ws\"/></Relationships>')\n"
      "with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:\n"
      "    f.write(b'<worksheet><sheetData><row r=\"1\">')\n"
      "    block = b'<c/>' * 1000000\n"
      "    for _ in range(int(sys.argv[2]) // 1000000): f.write(block)\n"
      "    f.write(b'</row></sheetData></worksheet>')\n"
      "z.close()\n";
  test_support::write_file(folder / "cells.py", script);
  const std::string command =
      "python3 " + (folder / "cells.py").string() + " " + out.string() + " " + std::to_string(cells);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

// `root` and the folders and files below it that anyone but the owner may use. Run as
// root, the program lets its database server's own account pass the folders above the
// database (an access list whose mask shows as group bits): that grant is no opening.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> out;
  const auto check = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode)) return;
    const bool access_list = ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
    if ((st.st_mode & 007) != 0 || (!access_list && (st.st_mode & 070) != 0)) out.push_back(p.string());
  };
  check(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    check(it->path());
  return out;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    install_layout_model(home_);
    rlimit mine{};
    ::getrlimit(RLIMIT_NOFILE, &mine);
    mine.rlim_cur = mine.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &mine);  // the test holds the flood's connections itself
    models_.http().route("GET", "/internal/secret", [](const test_support::FakeRequest&) {
      return test_support::FakeResponse::text("the model server's own page", 200, "text/plain");
    });
  }

  // The status and its message once the document has left pending and processing.
  std::string final_status(const Person& who, const std::string& document) {
    test_support::wait_until(
        [&] {
          const std::string status = field(who.data("GET", "/knowledge_documents/info/" + document), "status");
          return status != "pending" && status != "processing";
        },
        std::chrono::minutes(3), std::chrono::milliseconds(100));
    return sql_value(home_, "velmora",
                     "SELECT status::text || '|' || coalesce(status_message, '') FROM knowledge_documents WHERE id = " +
                         document)
        .value_or("<unreadable>");
  }

  Home home_;
  test_support::ModelFake models_;
};

}  // namespace

TEST_F(HostileInput, FloodPageTreeCellBombAndLoopbackFetchesLeaveTheProgramServingAndIndexing) {
  // Server mode as shipped: web pages at private addresses are refused.
  std::vector<std::pair<std::string, std::string>> settings;
  for (auto& s : program_settings(models_))
    if (s.first != "URL_FETCH_ALLOW_PRIVATE") settings.push_back(s);
  // Data an earlier version left open to everyone.
  const fs::path old_paper = home_.data() / "files" / "7" / "old.pdf";
  test_support::write_file(old_paper, "%PDF-1.4 kept");
  for (const fs::path& p : {home_.data(), home_.data() / "files", old_paper.parent_path()})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  fs::permissions(old_paper, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);

  ProgramRun run(home_, settings);
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const PageBridge bridge(run.page_url());
  Person ada(bridge, "ada.lovelace");
  ada.sign_up("ada-pass-word");
  const std::string team = id_text(ada.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  const std::string kb = id_text(ada.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
  ASSERT_NE(kb, "null");
  const auto upload = [&](const json& record) {
    return field(ada.data("POST", "/knowledge_documents/upload/local", record), "id");
  };

  // Four papers are being indexed while the hostile input comes.
  test_support::TempDir files{"hostile-files"};
  const std::string paper = generated_paper(files.path(), 3);
  std::vector<std::string> papers;
  for (int i = 0; i < 4; ++i)
    papers.push_back(upload(file_upload(team, kb, "paper-" + std::to_string(i) + ".pdf", paper + std::string(i, '\n'))));
  const std::string tree = upload(file_upload(team, kb, "pages.pdf", test_support::shared_page_tree_pdf()));
  const std::string cells = upload(file_upload(team, kb, "cells.xlsx", cell_bomb(files.path(), 62'000'000)));
  std::vector<std::string> fetches;
  for (int i = 0; i < 10; ++i)
    fetches.push_back(upload(queued_upload(
        team, kb, {{"type", "url"}, {"url", models_.http().base_url() + "/internal/secret?n=" + std::to_string(i)}})));

  {
    // The strangers stay until the page has timed out its idle connections, then more come.
    const auto port = page_port(run.page_url());
    Flood flood(port, 10050, 30s);
    EXPECT_GE(flood.connected(), 10000);
    // Strangers hold no connection for long: all are cut or timed out (a busy machine under
    // the sanitizers closes ten thousand of them slowly: the bound is generous).
    EXPECT_TRUE(test_support::wait_until([&] { return flood.closed() == flood.connected(); }, 120s))
        << flood.closed() << " of " << flood.connected() << " closed\n" << run.output();
    const Flood more(port, 2000, 30s);
    EXPECT_GE(more.connected(), 1900);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bridge.invoke("health").dump(), R"({"ok":true,"value":{"body":"ok","status":200}})") << run.output();
  }

  for (const auto& id : papers) EXPECT_EQ(final_status(ada, id), "completed|") << id << "\n" << run.output();
  EXPECT_EQ(final_status(ada, tree),
            "failed|[parse doc] Failed to get parsed result " + tree +
                ": Doc parse error: the page tree lists more pages and page groups than the file has objects (15): "
                "refused");
  EXPECT_EQ(final_status(ada, cells), "failed|[parse doc] Failed to get parsed result " + cells +
                                          ": sheet Cells holds more than 5000000 cells");
  for (const auto& id : fetches)
    EXPECT_EQ(final_status(ada, id), "failed|Failed to fetch URL content: send request error") << id;
  EXPECT_TRUE(models_.http().requests_to("/internal/secret").empty());
  EXPECT_EQ(bridge.invoke("health").dump(), R"({"ok":true,"value":{"body":"ok","status":200}})") << run.output();

  // Folders 0700 and files 0600, the earlier version's included.
  EXPECT_EQ(open_to_others(home_.data()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(old_paper));
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}
