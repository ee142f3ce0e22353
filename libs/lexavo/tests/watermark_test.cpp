// Watermark removal: the content-stream rule on crafted streams, and the stage on
// generated PDFs read back through the parsing library.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pdf_bytes.hpp"
#include "test_support/hostile_files.hpp"

#include <zlib.h>
#include "fixture_files.hpp"

#include "lexavo/stages/extract_paragraph.hpp"
#include "lexavo/stages/remove_watermark.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace lexavo::stages;

TEST(Watermark, SequencesRemovedByTheContentRule) {
  // The rule cuts from /Artifact through the matching EMC and leaves the blanks around it, which
  // is why "q " and " Q" become "q  Q" with two spaces.
  const std::string wm = "/Artifact <</Subtype /Watermark /Type /Pagination>> BDC (W) Tj EMC";
  struct Case {
    std::string name, content, expected;
  } cases[] = {
      {"one sequence", "q " + wm + " Q", "q  Q"},
      {"header first stops the search", "/Artifact <</Type /Pagination>> BDC (H) Tj EMC " + wm,
       "/Artifact <</Type /Pagination>> BDC (H) Tj EMC " + wm},
      {"two at the start", wm + " " + wm + " (rest) Tj", "  (rest) Tj"},
      {"no EMC", "q /Artifact <</Subtype /Watermark>> BDC (W) Tj Q",
       "q /Artifact <</Subtype /Watermark>> BDC (W) Tj Q"},
      {"nested sequence goes with it, text after stays",
       "/Artifact <</Subtype /Watermark>> BDC /Span BMC (a) Tj EMC (b) Tj EMC (after) Tj", " (after) Tj"},
      {"artifact inside a string is no name", "(see /Artifact BDC EMC /Subtype Watermark) Tj q Q",
       "(see /Artifact BDC EMC /Subtype Watermark) Tj q Q"},
      {"EMC inside a string does not close", "/Artifact <</Subtype /Watermark>> BDC (EMC) Tj EMC x", " x"},
      {"inline image data is opaque", "BI /W 1 /H 1 ID /Artifact BDC EMC EI q Q",
       "BI /W 1 /H 1 ID /Artifact BDC EMC EI q Q"},
  };
  // Copied by value because the function edits the string in place.
  for (auto c : cases) {
    remove_watermark_sequences(c.content);
    EXPECT_EQ(c.content, c.expected) << c.name;
  }
  // Many sequences in one stream, with text between them: all go, in one pass.
  std::string many, kept;
  // Once a sequence is removed, the next one is again the first artifact in the stream, so the
  // search must carry on over the text between them. The numbered texts show that none is lost or
  // reordered.
  for (int i = 0; i < 16'000; ++i) {
    many += wm + " (t" + std::to_string(i) + ") Tj ";
    kept += " (t" + std::to_string(i) + ") Tj ";
  }
  // The result tells whether anything was removed: true here, false for the stream without marks
  // below.
  EXPECT_TRUE(remove_watermark_sequences(many));
  EXPECT_EQ(many, kept);
  std::string plain = "BT (no marks at all) Tj ET";
  EXPECT_FALSE(remove_watermark_sequences(plain));
}

std::vector<std::string> texts_of(const std::string& pdf) {
  lexavo::pipeline::PipelineContext context;
  context.content = pdf;
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_TRUE(ExtractParagraphStage().run(context));
  std::vector<std::string> out;
  for (const auto& p : context.paragraphs) out.push_back(p.get_raw_text());
  return out;
}

TEST(Watermark, StageRewritesThePagesAndKeepsTheRest) {
  for (const auto& [file, gone, kept] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>{
           {"watermark.pdf", {"DRAFT"}, {"Kept first", "Kept second"}},
           {"layout.pdf", {"CONFIDENTIAL", "NESTED MARK"}, {"After the watermark.", "Body text of the third page."}},
       }) {
    SCOPED_TRACE(file);
    lexavo::pipeline::PipelineContext context;
    context.content = read_fixture(file);
    auto before = texts_of(context.content);
    // The marks must be readable beforehand, or their absence afterwards would prove nothing.
    for (const auto& g : gone) EXPECT_NE(std::find(before.begin(), before.end(), g), before.end()) << g;
    test_support::LogCapture capture;
    ASSERT_TRUE(RemoveWatermarkStage().run(context));
    // The stage also reports success when it skips a file, so only the log tells a rewrite from a
    // skip.
    EXPECT_EQ(capture.count_prefix("RemoveWatermarkStage failed"), 0u);
    auto after = texts_of(context.content);
    for (const auto& g : gone) EXPECT_EQ(std::find(after.begin(), after.end(), g), after.end()) << g;
    for (const auto& k : kept) EXPECT_NE(std::find(after.begin(), after.end(), k), after.end()) << k;
  }
}

// A one-page PDF whose content stream inflates to `inflated` bytes of blanks.
std::string deflate_bomb(std::size_t inflated) {
  // Zeroed so that zlib uses its default allocators, which deflateInit reads from the struct.
  z_stream z{};
  deflateInit(&z, 9);
  // One 1 MiB chunk of blanks is fed again and again, so the inflated size is never held in
  // memory.
  std::string out, chunk(1 << 20, ' ');
  std::vector<unsigned char> buffer(1 << 16);
  for (std::size_t left = inflated; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    // Reduced before the deflate call, so that zero marks the last chunk and selects Z_FINISH. For
    // 1 MiB the first chunk is already the last.
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(n);
    // A completely filled buffer means more output may be waiting; spare room means this chunk has
    // been used up.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // The references count the objects by their place in this list, from 1: catalog, page tree,
  // page, content stream. /Length is the compressed size, so the stream has to be finished first.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(out.size()) + " /Filter /FlateDecode >>\nstream\n" + out + "\nendstream"};
  return pdf_from_objects(objects);
}

// A file that does not open as a PDF is the reader's to refuse, after this stage: the
// skip only traces. A readable PDF left with its watermark is an error.
TEST(Watermark, FailuresLeaveTheBytesUnchanged) {
  // Each input is paired with the level its skip is logged at. The second inflates to 1 MiB more
  // than the limit on content streams.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not a pdf at all", "debug"},
      {deflate_bomb(kMaxContentStreamBytes + (1u << 20)), "error"},
      {test_support::shared_page_tree_pdf(), "error"},
  };
  for (const auto& [bytes, level] : cases) {
    lexavo::pipeline::PipelineContext context;
    context.content = bytes;
    test_support::LogCapture capture;
    // A failure here does not stop the pipeline: the run still succeeds, the bytes stay as they
    // were and exactly one line reports the skip.
    ASSERT_TRUE(RemoveWatermarkStage().run(context));
    EXPECT_EQ(context.content, bytes);
    EXPECT_EQ(capture.count_prefix("RemoveWatermarkStage failed (will be skipped): "), 1u);
    for (const auto& e : capture.events())
      if (e.message.starts_with("RemoveWatermarkStage failed")) EXPECT_EQ(e.level, level) << e.message;
  }
  // Below the limit the same stream passes.
  lexavo::pipeline::PipelineContext small;
  // Built by the same helper at 1 MiB, which shows that the size caused the skip above and not the
  // form of the generated PDF.
  small.content = deflate_bomb(1u << 20);
  test_support::LogCapture capture;
  ASSERT_TRUE(RemoveWatermarkStage().run(small));
  EXPECT_EQ(capture.count_prefix("RemoveWatermarkStage failed"), 0u);
}

}  // namespace
