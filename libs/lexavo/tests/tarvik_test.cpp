// The recognition-server client: the prepared images byte for byte, the answer
// reader, the per-server limit across calls, and cancellation on the first failure.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "lexavo/model/tarvik.hpp"
#include "png_text.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "utils/strict_json.hpp"

namespace {

using namespace lexavo::model::tarvik;
using lexavo::imaging::Image;
using test_support::FakeHttpServer;
using test_support::FakeResponse;

// The key must be present, since operator[] on a const json object adds nothing, and get throws if
// the value is not a string.
Image decode_request_image(const nlohmann::json& element) {
  return test_png::decode(element["image_base64"].get<std::string>());
}

// Reads three channels without a bounds check: x and y must lie on the image, and the image must
// have at least three channels.
std::array<std::uint8_t, 3> at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = image.pixels.data() + image.index(x, y);
  return {p[0], p[1], p[2]};
}

using Rgb = std::array<std::uint8_t, 3>;
const Rgb kWhite{255, 255, 255};

TEST(TarvikRequest, PlacesAndBlendsCropsOnTheWhiteCanvas) {
  // Expected placement: scale down to fit 768, never up, then centre with the offset rounded down.
  // 300x100 keeps its size and lands at (768-300)/2 = 234, (768-100)/2 = 334. 1536x100 is scaled
  // by 0.5 to 768x50, so y0 is 359. 3000x1 would shrink to a height of 0.256, which is held at one
  // row, at y0 = 767/2 = 383.
  struct Case {
    std::string name;
    Image crop;
    std::uint32_t x0, y0, w, h;
    Rgb inside;
  } cases[] = {
      {"300x100 is not enlarged", Image::filled(300, 100, 3, 90), 234, 334, 300, 100, {90, 90, 90}},
      {"1536x100 is halved", Image::filled(1536, 100, 3, 40), 0, 359, 768, 50, {40, 40, 40}},
      {"3000x1 keeps one row", Image::filled(3000, 1, 3, 0), 0, 383, 768, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = tasks_json({TarvikTask{c.crop, TarvikTaskKind::Table}});
    ASSERT_TRUE(body) << body.error();
    ASSERT_EQ(body->size(), 1u);
    const auto& element = (*body)[0];
    EXPECT_EQ(element["image_height"], 768);
    EXPECT_EQ(element["image_width"], 768);
    EXPECT_EQ(element["task_prompt"], "<TR>");
    EXPECT_TRUE(element["text_input"].is_null());
    auto image = decode_request_image(element);
    ASSERT_EQ(image.width, 768u);
    ASSERT_EQ(image.channels, 3u);
    // Two opposite corners inside the crop and the pixels just past its edges pin both offset and
    // size; a shift by one pixel fails one of these checks.
    EXPECT_EQ(at(image, c.x0, c.y0), c.inside);
    EXPECT_EQ(at(image, c.x0 + c.w - 1, c.y0 + c.h - 1), c.inside);
    // A crop of full width has x0 = 0, where x0 - 1 would wrap around as an unsigned number and
    // read far outside the pixels. The rows need no such guard, as each case leaves white above
    // and below.
    if (c.x0) EXPECT_EQ(at(image, c.x0 - 1, c.y0), kWhite);
    if (c.x0 + c.w < 768) EXPECT_EQ(at(image, c.x0 + c.w, c.y0), kWhite);
    EXPECT_EQ(at(image, c.x0, c.y0 - 1), kWhite);
    EXPECT_EQ(at(image, c.x0, c.y0 + c.h), kWhite);
  }
  // Transparent over white: alpha 0 gives white, black at alpha 128 gives 127.
  Image rgba = Image::filled(2, 1, 4);
  rgba.pixels = {0, 0, 0, 0, 0, 0, 0, 128};
  auto body = tasks_json({TarvikTask{rgba, TarvikTaskKind::Formula}});
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)[0]["task_prompt"], "<MER>");
  auto image = decode_request_image((*body)[0]);
  // The 2x1 crop is centred at x = 766/2 = 383 and y = 767/2 = 383, so its two pixels sit at x 383
  // and 384.
  EXPECT_EQ(at(image, 383, 383), kWhite);
  EXPECT_EQ(at(image, 384, 383), (Rgb{127, 127, 127}));
  // Compact body, keys in byte order.
  EXPECT_EQ(body->dump().rfind(R"([{"image_base64":")", 0), 0u);
  // The text starts with the quote that closes the base64 string and ends with the array's
  // bracket, so an extra key after the image would break the match.
  EXPECT_NE(body->dump().find(R"(","image_height":768,"image_width":768,"task_prompt":"<MER>","text_input":null}])"),
            std::string::npos);
}

TEST(TarvikResponse, ReadsTheFirstKnownKeyOfEachObject) {
  using Kind = TarvikItem::Kind;
  // The items expected from an answer, and the log messages expected beside them. A formula wins
  // over text whatever their order in the object, and a null value counts as an absent key. A
  // duplicated key costs only its own item, and only when the reader gets as far as that key: the
  // second `<OCR>` after a usable `<MER>` is not reported.
  struct Case {
    std::string answer;
    std::vector<TarvikItem> items;
    std::vector<std::string> errors;
  } cases[] = {
      {R"([{"<OCR>":"o","<MER>":"m"}])", {{Kind::Formula, "m"}}, {}},
      {R"([{"<TR>":{"a":1}}])", {{Kind::Table, R"({"a":1})"}}, {}},
      {R"([{"<OCR>":"text"},{"<TR>":"t"}])", {{Kind::Text, "text"}, {Kind::Table, "t"}}, {}},
      {R"([])", {}, {}},
      {R"({"<OCR>":"x"})", {}, {R"(Expected array of result objects, got: {"<OCR>":"x"})"}},
      {R"([5,{"other":1}])", {}, {"Item 0 is not an object: 5", "Item 1 has no known task key (<MER>, <TR>, <OCR>)"}},
      {R"([{"<MER>":null,"<OCR>":"o"}])", {{Kind::Text, "o"}}, {}},
      {R"([{"<TR>":"a","<TR>":"b"},{"<MER>":"m","<OCR>":"a","<OCR>":"b"}])",
       {{Kind::Formula, "m"}},
       {"Item 0: duplicate field `<TR>`"}},
      {R"(["x"])", {}, {R"(Item 0 is not an object: "x")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh capture for each case keeps the messages of one answer out of the next. The whole
    // list is compared, so a case without errors also demands that nothing was logged.
    test_support::LogCapture capture;
    EXPECT_EQ(tarvik_items_from_value(*utils::strict_json::parse(c.answer)), c.items);
    EXPECT_EQ(capture.messages(), c.errors);
  }
  // A string comes back without its quotes, while other values come back as compact JSON; that is
  // how a table given as an object becomes the text {"a":1}.
  EXPECT_EQ(stringify(*utils::strict_json::parse(R"("plain")")), "plain");
  EXPECT_EQ(stringify(*utils::strict_json::parse(R"([1,"a"])")), R"([1,"a"])");
}

// Each crop is one pixel wider than the one before, so no two tasks carry the same image:
// crops(10) has widths 20 to 29.
std::vector<TarvikTask> crops(std::size_t n) {
  std::vector<TarvikTask> tasks;
  for (std::size_t i = 0; i < n; ++i)
    tasks.push_back({Image::filled(20 + static_cast<std::uint32_t>(i), 10, 3, 0), TarvikTaskKind::Table});
  return tasks;
}

// Two separate models with a limit of 3 each name the same endpoint. With a limit per model up to
// 6 requests could run at once; a shared one holds them to 3.
TEST(TarvikModel, TwoCallsShareTheServersLimit) {
  FakeHttpServer server;
  std::atomic<int> in_flight{0}, most{0}, served{0};
  server.route("POST", "/predict", [&](const test_support::FakeRequest& request) {
    const int now = ++in_flight;
    int seen = most.load();
    // Raises the recorded maximum without a lock. A failed exchange reloads `seen`, so the loop
    // ends once this value is stored or another thread has recorded one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    // Holds the request open long enough for others to overlap with it; otherwise the peak could
    // stay at 1 and the limit would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The count drops before the answer is sent, so a request that starts because this one
    // finished is not counted beside it.
    --in_flight;
    const int n = ++served;
    EXPECT_EQ(request.header("content-type"), "application/json");
    return FakeResponse::json(R"([{"<TR>":"table )" + std::to_string(n) + R"("}])");
  });
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  std::vector<tl::expected<std::vector<std::optional<TarvikItem>>, std::string>> results(2);
  test_support::LogCapture capture;
  {
    // Each thread writes only its own slot of `results`, so no lock is needed. The jthreads join
    // at the end of the block, before the results are read.
    std::jthread a([&] { results[0] = TarvikModel{endpoint, 3}.inference_online(crops(10)); });
    std::jthread b([&] { results[1] = TarvikModel{endpoint, 3}.inference_online(crops(10)); });
  }
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 10u);
    for (auto& item : *r) {
      ASSERT_TRUE(item);
      EXPECT_EQ(item->kind, TarvikItem::Kind::Table);
    }
  }
  EXPECT_EQ(served.load(), 20);
  EXPECT_LE(most.load(), 3);
  // At least two requests must have overlapped, or the upper bound would also hold for a client
  // that sends them one by one.
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(capture.count_prefix("All tarvik tasks completed - Time statistics total_tasks=10 "), 2u);
}

TEST(TarvikModel, OneFailureCancelsTheRest) {
  FakeHttpServer server;
  std::atomic<int> served{0};
  // The first request to arrive gets the 500 and later ones never get an answer, so the call can
  // return promptly only by giving up those still in flight.
  server.route("POST", "/predict", [&](const auto&) {
    if (++served == 1) return FakeResponse::text("", 500);
    FakeResponse hang;
    hang.fault = FakeResponse::Fault::Hang;
    return hang;
  });
  const std::string endpoint = "localhost:" + std::to_string(server.port());
  test_support::LogCapture capture;
  auto result = TarvikModel{endpoint, 2}.inference_online(crops(5));
  ASSERT_FALSE(result);
  // The reply has an empty body, so the message ends right after the dash and its space.
  EXPECT_EQ(result.error(), "Tarvik request failed: 500 Internal Server Error - ");
  EXPECT_EQ(capture.count_prefix("All tarvik tasks completed"), 0u);
  // The permits came back: the next call on this server is not held up.
  server.route("POST", "/predict", [](const auto&) { return FakeResponse::json(R"([])"); });
  // Same endpoint and therefore the same semaphore: permits kept by the cancelled requests would
  // leave this call waiting.
  auto next = TarvikModel{endpoint, 2}.inference_online(crops(2));
  ASSERT_TRUE(next) << next.error();
  // An empty result array is no error; the task's slot just holds no item.
  EXPECT_FALSE((*next)[0]);
}

TEST(TarvikModel, ErrorBodiesAreReadInTheCharsetTheirContentTypeNames) {
  // Covers a quoted charset name, an unknown one and none at all, the last two read as UTF-8.
  // Bytes that do not decode become U+FFFD instead of failing the call. The UTF-16 body is built
  // with an explicit length of 4, as its zero bytes would otherwise cut it short.
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  } cases[] = {
      {"text/plain; charset=windows-1251", "\xCE\xF8\xE8\xE1\xEA\xE0", "Ошибка"},
      {"text/plain; charset=\"ISO-8859-1\"", "d\xE9j\xE0 vu", "déjà vu"},
      {"text/plain; charset=shift_jis", "\x83\x47\x83\x89\x81", "エラ\uFFFD"},  // cut inside a character
      {"text/plain; charset=x-no-such-charset", "caf\xC3\xA9", "café"},
      {"text/plain", "caf\xC3\xA9 \xFF", "café \uFFFD"},
      {"application/json; charset=utf-16le", std::string("o\0k\0", 4), "ok"},
  };
  FakeHttpServer server;
  const std::string endpoint = "localhost:" + std::to_string(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    server.route("POST", "/predict", [&](const auto&) { return FakeResponse::text(c.body, 503, c.content_type); });
    auto result = TarvikModel{endpoint, 1}.inference_online(crops(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Tarvik request failed: 503 Service Unavailable - " + c.text);
  }
}

TEST(TarvikModel, EmptyListsBadAnswersAndSharedSemaphores) {
  test_support::LogCapture capture;
  // With no tasks the call succeeds with an empty list and logs no statistics, so no server has to
  // listen at this address.
  auto none = TarvikModel{"127.0.0.1:1", 5}.inference_online({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(capture.count_prefix("All tarvik tasks completed"), 0u);

  FakeHttpServer server;
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  // 600 nested arrays are valid JSON but exceed the reader's limit of 512 levels, so the refusal
  // comes from depth and not from syntax.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (const std::string& answer : {std::string("not json"), deep}) {
    server.route("POST", "/predict", [answer](const auto&) { return FakeResponse::text(answer); });
    auto refused = TarvikModel{endpoint, 5}.inference_online(crops(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("error decoding response body: ", 0), 0u) << refused.error();
    if (answer == deep) EXPECT_EQ(refused.error(), "error decoding response body: nesting deeper than 512 levels");
  }
  // A scheme in the setting makes a URL with two schemes: every request fails.
  EXPECT_FALSE((TarvikModel{"http://" + endpoint, 5}.inference_online(crops(1))));

  // The first call for an endpoint fixes the size. The later 8 gets the same semaphore, still
  // sized 5, and a single log line records the difference.
  auto five = get_or_init_semaphore("shared.example:9", 5);
  auto eight = get_or_init_semaphore("shared.example:9", 8);
  EXPECT_EQ(five, eight);
  EXPECT_EQ(capture.count_prefix("Semaphore already initialized for endpoint with different batch_size; reusing "
                                 "existing target=tarvik endpoint=shared.example:9 configured=8 existing=5"),
            1u);
}

}  // namespace
