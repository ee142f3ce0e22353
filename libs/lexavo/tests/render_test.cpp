// Page rendering through MuPDF, page links with named destinations, PNG/base64 and
// the letterbox the layout model takes.
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture_files.hpp"
#include "test_support/hostile_files.hpp"

#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "lexavo/public/image.hpp"
#include "lexavo/public/page_image.hpp"
#include "png_text.hpp"

namespace {

using namespace lexavo;
using imaging::Image;

// Checks the path from PDF bytes to the image the layout model takes: open a document, load a
// page, render it, letterbox it, and encode it as PNG in base64. Most checks sample single pixels
// whose position follows from the page geometry, while the resampler is held to hashes of its
// whole output. Failing input has to come back as an error value and leave the shared MuPDF lock
// free. The pixel reader here does no range check, so callers must pass a point inside an image of
// at least three channels.
std::array<std::uint8_t, 3> rgb_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = image.pixels.data() + image.index(x, y);
  return {p[0], p[1], p[2]};
}

TEST(Render, PageRendersAtTwicePointsWithItsAnnotation) {
  auto doc = pdf::WrappedPdfDocument::from_bytes(read_fixture("links.pdf"));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->page_count(), 4);
  auto page = doc->load_page(0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->bounds(), (pdf::Rect{0, 0, 612, 792}));
  auto image = imaging::pdf_page_to_image(*page, 2.0F);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1224u);
  EXPECT_EQ(image->height, 1584u);
  EXPECT_EQ(image->channels, 3u);
  // The square annotation (300..400 points, y up) is drawn from its appearance stream.
  EXPECT_EQ(rgb_at(*image, 700, 884), (std::array<std::uint8_t, 3>{255, 0, 0}));
  // At scale 2, x 700 is 350 points and y 884 is 442 points from the top, which is 792 - 442 = 350
  // from the bottom, the middle of the square. This sample keeps the row but moves to 150 points,
  // left of the square, so it must be white.
  EXPECT_EQ(rgb_at(*image, 300, 884), (std::array<std::uint8_t, 3>{255, 255, 255}));
  // The black bar of the page's contents.
  EXPECT_EQ(rgb_at(*image, 400, 80), (std::array<std::uint8_t, 3>{0, 0, 0}));
  // Contents only: no annotation.
  auto contents = page->to_pixmap(2.0F, false, false);
  ASSERT_TRUE(contents);
  // The same pixel that was red above is white with both flags off, which shows that the red came
  // from the annotation and not from the page's contents.
  EXPECT_EQ(rgb_at(*contents, 700, 884), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(Render, HugePageAndBrokenBytesFailAndLeaveTheLockFree) {
  auto doc = pdf::WrappedPdfDocument::from_bytes(read_fixture("links.pdf"));
  ASSERT_TRUE(doc);
  auto huge = doc->load_page(3);
  ASSERT_TRUE(huge);
  auto image = imaging::pdf_page_to_image(*huge, 2.0F);
  ASSERT_FALSE(image);
  // At scale 2 this means a page of 14400 points a side. The message must carry the pixel size
  // that was turned down.
  EXPECT_NE(image.error().find("28800x28800"), std::string::npos) << image.error();
  EXPECT_FALSE(doc->load_page(9));
  EXPECT_FALSE(pdf::WrappedPdfDocument::from_bytes("this is not a PDF"));
  EXPECT_FALSE(pdf::WrappedPdfDocument::from_bytes(""));
  // A page tree of shared nodes claiming 8^10 pages is refused at once, not walked.
  auto shared = pdf::WrappedPdfDocument::from_bytes(test_support::shared_page_tree_pdf());
  // The claimed tree would have 8^10 = 1073741824 pages while the file has 15 objects, so
  // comparing the count with the number of objects settles it without a walk.
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), "the page tree lists more pages and page groups than the file has objects (15): refused");
  // Shared once at the top only, it still fits its objects: two pages, both the same page.
  auto twice = pdf::WrappedPdfDocument::from_bytes(test_support::shared_page_tree_pdf(1, 2));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->page_count(), 2);
  // The pipeline asks first, before any stage reads the pages.
  EXPECT_EQ(pdf::page_tree_refusal(test_support::shared_page_tree_pdf()), shared.error());
  // nullopt means only that the page tree gives no ground for refusal. It is the answer for a good
  // file and for bytes that are no PDF at all, so a caller still has to handle a failed open.
  EXPECT_EQ(pdf::page_tree_refusal(read_fixture("links.pdf")), std::nullopt);
  EXPECT_EQ(pdf::page_tree_refusal("this is not a PDF"), std::nullopt);  // the reader says why
  // The earlier document and pages are still alive here, so merely holding them must not hold the
  // lock either. Trying instead of waiting turns a lock left behind by a failed call into a failed
  // check rather than a hang.
  std::unique_lock lock(pdf::mupdf_lock(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

TEST(Render, LinksReportNamedDestinationsWithTheirPages) {
  auto doc = pdf::WrappedPdfDocument::from_bytes(read_fixture("links.pdf"));
  ASSERT_TRUE(doc);
  auto page = doc->load_page(0);
  ASSERT_TRUE(page);
  auto links = page->links();
  ASSERT_TRUE(links) << links.error();
  ASSERT_EQ(links->size(), 5u);
  // Rows follow the order in which the page returns its links. Page numbers count from 0, so
  // "#page=3" leads to page 2. A name the document does not define and a web address both have no
  // destination.
  struct Expect {
    std::string uri_prefix;
    std::optional<int> page;
    pdf::Rect rect;
  } expected[] = {
      {"#nameddest=cite.one", 1, {72, 72, 200, 92}},
      {"#nameddest=cite.two", 2, {72, 122, 200, 142}},
      {"#nameddest=nowhere", std::nullopt, {72, 172, 200, 192}},
      {"https://example.org/x", std::nullopt, {72, 222, 200, 242}},
      {"#page=3", 2, {72, 272, 200, 292}},
  };
  for (std::size_t i = 0; i < links->size(); ++i) {
    const auto& link = (*links)[i];
    SCOPED_TRACE(link.uri);
    EXPECT_EQ(link.uri.rfind(expected[i].uri_prefix, 0), 0u);
    // Named destinations must match to the last character; for the other links only the beginning
    // is fixed.
    if (expected[i].uri_prefix.starts_with("#nameddest")) EXPECT_EQ(link.uri, expected[i].uri_prefix);
    EXPECT_EQ(link.rect, expected[i].rect);
    ASSERT_EQ(link.destination.has_value(), expected[i].page.has_value());
    if (expected[i].page) EXPECT_EQ(link.destination->page, *expected[i].page);
  }
  EXPECT_FLOAT_EQ((*links)[0].destination->y, 92.0F);
}

TEST(Render, EightThreadsRenderTheSamePixels) {
  const std::string bytes = read_fixture("links.pdf");
  // Sized before the threads start, so the vector never moves and each thread writes only its own
  // element. That needs no lock.
  std::vector<Image> images(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      auto doc = pdf::WrappedPdfDocument::from_bytes(bytes);
      // A failed step simply ends the thread and leaves its image empty, which the check for empty
      // pixels after the joins picks up.
      if (!doc) return;
      auto page = doc->load_page(static_cast<int>(i % 3));
      if (!page) return;
      if (auto image = imaging::pdf_page_to_image(*page, 1.0F)) images[i] = std::move(*image);
    });
  }
  for (auto& t : threads) t.join();
  // Threads 0 to 2 rendered the three different pages and serve as the reference, so image 7 is
  // compared with image 1.
  for (std::size_t i = 3; i < images.size(); ++i) {
    ASSERT_FALSE(images[i].pixels.empty());
    EXPECT_TRUE(images[i] == images[i % 3]) << i;
  }
}

// Red holds the column and green the row, so a swapped axis or a shifted row becomes visible. The
// casts wrap at 256, so a side must stay at or below that for the values to rise without a break.
Image gradient(std::uint32_t w, std::uint32_t h) {
  Image image = Image::filled(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = image.pixels.data() + image.index(x, y);
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 40;
    }
  return image;
}

// The longer side fills 1024 and the rest is split in two, rounded down. For 1225x1585 the scale
// is 1024 / 1585, the width 791.4 becomes 791, and (1024 - 791) / 2 = 116.5 becomes a left pad of
// 116, leaving 117 columns on the right. The 3x3000 row shows a width that shrinks to a single
// pixel.
TEST(Letterbox, PlacesTheScaledImageOnThePadColour) {
  struct Case {
    std::uint32_t w, h;
    float scale;
    std::uint32_t placed_w, placed_h, pad_x, pad_y;
  } cases[] = {
      {1000, 500, 1.024F, 1024, 512, 0, 256},
      {1225, 1585, 1024.0F / 1585.0F, 791, 1024, 116, 0},
      {3, 3000, 1024.0F / 3000.0F, 1, 1024, 511, 0},
      {100, 100, 10.24F, 1024, 1024, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto box = imaging::resize_and_pad_rgb(Image::filled(c.w, c.h, 3, 40), 1024, 0x727272);
    ASSERT_TRUE(box) << box.error();
    EXPECT_FLOAT_EQ(box->scale, c.scale);
    EXPECT_EQ(box->pad_x, c.pad_x);
    EXPECT_EQ(box->pad_y, c.pad_y);
    ASSERT_EQ(box->image.width, 1024u);
    ASSERT_EQ(box->image.height, 1024u);
    const std::array<std::uint8_t, 3> pad{114, 114, 114}, inside{40, 40, 40};
    EXPECT_EQ(rgb_at(box->image, c.pad_x, c.pad_y), inside);
    EXPECT_EQ(rgb_at(box->image, c.pad_x + c.placed_w - 1, c.pad_y + c.placed_h - 1), inside);
    // The guards skip sides without padding: with pad_x at 0, subtracting 1 from the unsigned
    // value would wrap to a huge column.
    if (c.pad_x) EXPECT_EQ(rgb_at(box->image, c.pad_x - 1, 0), pad);
    if (c.pad_x + c.placed_w < 1024) EXPECT_EQ(rgb_at(box->image, c.pad_x + c.placed_w, 0), pad);
    if (c.pad_y) EXPECT_EQ(rgb_at(box->image, 0, c.pad_y - 1), pad);
    if (c.pad_y + c.placed_h < 1024) EXPECT_EQ(rgb_at(box->image, 0, c.pad_y + c.placed_h), pad);
  }
  // The low byte of the pad colour is red: 0x0000FF yields 255, 0, 0. The 10x5 image becomes 20x10
  // inside 20x20, so row 0 is padding.
  auto red = imaging::resize_and_pad_rgb(Image::filled(10, 5, 3), 20, 0x0000FF);
  ASSERT_TRUE(red);
  EXPECT_EQ(rgb_at(red->image, 0, 0), (std::array<std::uint8_t, 3>{255, 0, 0}));
  // Enlarging a gradient keeps its corners' order.
  auto grown = imaging::resize_and_pad_rgb(gradient(64, 32), 128, 0);
  ASSERT_TRUE(grown);
  // 64x32 doubles to 128x64 and starts at row 32, so row 34 lies inside the picture. A sample
  // above row 32 would compare padding with padding.
  EXPECT_LT(rgb_at(grown->image, 2, 34)[0], rgb_at(grown->image, 125, 34)[0]);
}

// A rendered page's kind of pixels: white ground and margins, lines of text-like dark
// strokes, a grey figure; with four channels a transparent corner.
Image page_like(std::uint32_t w, std::uint32_t h, std::uint32_t c, std::mt19937& rng) {
  Image image = Image::filled(w, h, c, 255);
  for (std::uint32_t y = h / 10; y < h - h / 10; ++y) {
    // Lines repeat every 37 rows, 21 with strokes and 16 blank.
    const bool in_line = y % 37 < 21;
    for (std::uint32_t x = w / 8; x < w - w / 8; ++x) {
      auto* p = image.pixels.data() + image.index(x, y);
      const bool gutter = x > w / 2 - 12 && x < w / 2 + 12;
      const bool figure = y > h / 2 && y < h / 2 + h / 8 && x < w / 2;
      if (figure) {
        // At most three channels are painted, so the alpha of a four-channel image stays at 255
        // here. The grey runs from 200 down to 161 and starts again every 40 columns.
        for (std::uint32_t k = 0; k < std::min(c, 3u); ++k) p[k] = static_cast<std::uint8_t>(200 - x % 40);
      } else if (in_line && !gutter && rng() % 3 == 0) {
        // The random draw comes last in the condition above, so blank rows and the gutter use up
        // no numbers. Reordering those tests would shift the sequence and change every pixel that
        // follows, and with them the pinned hashes.
        for (std::uint32_t k = 0; k < std::min(c, 3u); ++k) p[k] = static_cast<std::uint8_t>(rng() % 90);
      }
    }
  }
  // In the top left sixth alpha alternates between 90 in even columns and 0 in odd ones, so
  // weighting by alpha makes a difference there.
  if (c == 4)
    for (std::uint32_t y = 0; y < h / 6; ++y)
      for (std::uint32_t x = 0; x < w / 6; ++x)
        image.pixels[image.index(x, y) + 3] = static_cast<std::uint8_t>(x % 2 ? 0 : 90);
  return image;
}

// The resampler's exact bytes, pinned: a faster form of it must give the same pixels to
// the layout model. Noisy pixels (light ground, dark strokes, noise) and page-like ones
// (white ground and margins), one to four channels, alpha-weighted or not, reduced and
// enlarged, widths off the grouping of four.
TEST(ResizeLanczos3, GivesThePinnedBytes) {
  struct Case {
    std::uint32_t w, h, c, to_w, to_h;
    bool alpha_weighted;
    std::uint64_t hash;
    bool page = false;
  };
  const Case cases[] = {
      {1224, 1584, 3, 791, 1024, false, 0xe70fc8c8fd432b31},
      {1224, 1584, 3, 1024, 1323, false, 0xe45ca4a8463f19f0},
      {300, 200, 1, 97, 61, false, 0x78f45f07f129d2a1},
      {300, 200, 2, 640, 480, false, 0x1a6098ae12db8467},
      {333, 777, 4, 100, 300, true, 0x472d972ab3b5d488},
      {333, 777, 4, 100, 300, false, 0x30ffc50fd48e8608},
      {64, 64, 3, 640, 640, false, 0x4441c8ed654e6858},
      {1000, 10, 3, 7, 3, false, 0x2d711ac755f9ff08},
      {5, 5, 3, 1, 1, false, 0x1b13f74e591c0437},
      {613, 791, 4, 1613, 91, true, 0xce5ab8ea7ffc9ceb},
      {1224, 1584, 3, 791, 1024, false, 0x18d857e7c9d9043b, true},
      {1224, 1584, 3, 1024, 1323, false, 0x40889637c2eec051, true},
      {613, 791, 4, 401, 517, true, 0xc79f8b41d1e8a72b, true},
      {613, 791, 4, 401, 517, false, 0xb63bc4ce40cd0192, true},
      {300, 200, 1, 97, 61, false, 0x0adf9bd7d10e0e60, true},
      {300, 200, 2, 640, 480, false, 0x2af5b0df7d91c00f, true},
      {64, 64, 3, 640, 640, false, 0xa3df979aa5246b28, true},
      {1000, 10, 3, 7, 3, false, 0xed703ed07b496da0, true},
  };
  // One generator with a fixed seed serves all rows in turn, so each source image depends on the
  // rows before it. Inserting, removing or reordering a row changes the hashes of those after it;
  // new rows belong at the end. The standard fixes this generator's output, so the sequence is the
  // same on every platform.
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.c));
    Image source = Image::filled(c.w, c.h, c.c);
    if (c.page) source = page_like(c.w, c.h, c.c, rng);
    // About one byte in seven is random noise. The others step through 255, 175 and 95 in runs of
    // 97 bytes: byte 0 gets 255, byte 97 gets 175, byte 194 gets 95. The second draw happens only
    // for noise bytes, so the number of draws depends on the values drawn.
    for (std::size_t i = 0; i < source.pixels.size() && !c.page; ++i)
      source.pixels[i] = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() % 256 : 255 - (i / 97 % 3) * 80);
    auto resized = imaging::resize_lanczos3(source, c.to_w, c.to_h, c.alpha_weighted);
    ASSERT_TRUE(resized) << resized.error();
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixels
    // The multiplication is meant to wrap at 64 bits, which unsigned arithmetic defines. Each step
    // feeds on the last, so the order of the bytes counts as well as their values.
    for (std::uint8_t b : resized->pixels) hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(hash, c.hash);
  }
}

TEST(ImageToBase64, IsAPngOfTheSamePixels) {
  for (const auto& image : {gradient(7, 5), Image::filled(1, 1, 3, 9), gradient(200, 3)}) {
    auto text = imaging::image_to_base64(image);
    ASSERT_TRUE(text) << text.error();
    // These eleven characters are the base64 form of the eight-byte signature that opens every PNG
    // file.
    EXPECT_EQ(text->rfind("iVBORw0KGgo", 0), 0u);
    // Base64 with padding has a length divisible by four, also when the PNG's size is not a
    // multiple of three.
    EXPECT_EQ(text->size() % 4, 0u);
    auto decoded = test_png::decode(*text);
    EXPECT_TRUE(decoded == image);
  }
  // An image without pixels must give an error, not an empty text.
  EXPECT_EQ(imaging::image_to_base64(Image{}).error().rfind("Failed to write image to buffer: ", 0), 0u);
}

}  // namespace
