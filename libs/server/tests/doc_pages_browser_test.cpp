// The documentation pages load and render in a real headless browser, with every file
// they need served by the router itself (nothing from the network).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_app.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace server;

const std::string kKey = "VM-browserbrowserbrowserbrowser0001";

std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(p)) return p;
  }
  return {};
}

// Loads `url` headless and returns the DOM after the page's scripts ran.
std::string rendered_dom(const std::string& chromium, const std::string& url) {
  test_support::TempDir profile("server-chromium");
  const std::string cmd = chromium +
                          " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir='" +
                          profile.path().string() + "' --virtual-time-budget=20000 --timeout=60000 --dump-dom '" + url +
                          "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Serves every request through the router, adding the key the browser cannot send
// itself, as the shell's bridge does.
test_support::FakeResponse through_router(const Router& router, const test_support::FakeRequest& in) {
  Request req{http::string_to_verb(in.method), in.target, 11};
  for (const auto& [name, value] : in.headers) req.set(name, value);
  if (req.find(http::field::authorization) == req.end()) req.set(http::field::authorization, kKey);
  req.body() = in.body;
  req.prepare_payload();
  Response r = call_blocking(router, std::move(req));
  test_support::FakeResponse out;
  out.status = static_cast<int>(r.message.result_int());
  for (const auto& field : r.message) {
    if (field.name() != http::field::content_length) out.headers.emplace_back(field.name_string(), field.value());
  }
  out.body = r.message.body();
  return out;
}

class DocPages : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    ASSERT_FALSE(chromium_.empty()) << "chromium is not installed (scripts/setup installs it)";
    auto lookup = std::make_shared<server_test::StubLookup>();
    lookup->keys[kKey] = {1, true};
    router_ = std::make_unique<Router>(build_app(AppState{ChatManager(), {}, lookup}, config_.source()).first);
    server_ = std::make_unique<test_support::FakeHttpServer>();
    server_->fallback(
        [router = router_.get()](const test_support::FakeRequest& req) { return through_router(*router, req); });
    base_ = server_->base_url();
  }

  std::string chromium_;
  server_test::TestConfig config_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<test_support::FakeHttpServer> server_;
  std::string base_;
};

TEST_F(DocPages, SwaggerUiRendersTheDocumentItLoads) {
  const auto dom = rendered_dom(chromium_, base_ + "/swagger-ui");
  // The page itself holds none of these; they appear once the document was fetched and rendered.
  EXPECT_NE(dom.find("opblock"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("/api/health"), std::string::npos);
  EXPECT_NE(dom.find("Get health of the API."), std::string::npos);
}

TEST_F(DocPages, ScalarPageRendersTheEmbeddedDocument) {
  const auto dom = rendered_dom(chromium_, base_ + "/docs");
  // Rendered operation headings exist only when the viewer script ran.
  EXPECT_NE(dom.find("Say hi to the world</"), std::string::npos) << dom.substr(0, 3000);
  EXPECT_NE(dom.find("scalar"), std::string::npos);
}

}  // namespace
