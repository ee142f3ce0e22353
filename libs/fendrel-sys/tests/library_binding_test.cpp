#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fendrel_sys/fendrel_sys.hpp"

using namespace fendrel_sys;

namespace {

std::string fixture_bytes() {
  std::ifstream in(std::string(FENDREL_SYS_FIXTURES) + "/paper.pdf", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The real library from three worker threads, each parsing twice (attaching on its
// first call and detaching when it ends).
TEST(LibraryBinding, RealPdfFromThreeThreads) {
  const std::string pdf = fixture_bytes();
  ASSERT_GT(pdf.size(), 1000u);
  std::vector<std::string> texts(3);
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        auto result = parse_document(pdf, "Pdf");
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->doc_type, DocType::Pdf);
        ASSERT_FALSE(result->paragraphs.empty());
        std::string text;
        for (const auto& p : result->paragraphs) {
          const auto& para = std::get<PdfParagraph>(p);
          EXPECT_EQ(para.base.page_no, 0);
          EXPECT_GT(para.page_width.value_or(0), 500.0f);
          text += para.base.text.value_or("") + " ";
        }
        texts[t] = text;
      }
    });
  }
  for (auto& w : workers) w.join();
  for (const auto& text : texts) {
    EXPECT_NE(text.find("mitosis"), std::string::npos) << text;
    EXPECT_EQ(text, texts[0]);
  }
}

TEST(LibraryBinding, UnreadableDocumentsAreErrorValues) {
  auto garbage = parse_document("not a pdf at all", "Pdf");
  ASSERT_FALSE(garbage.has_value());
  auto empty = parse_document("", "Pdf");
  ASSERT_FALSE(empty.has_value());
  auto unknown = parse_document("x", "Image");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().rfind("Failed to parse JSON as Value: ", 0), 0u) << unknown.error();
}
