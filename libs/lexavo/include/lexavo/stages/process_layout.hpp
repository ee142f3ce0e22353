#pragma once
// Stage 3 "detect_layout": pages rendered and their layout regions detected; picture
// regions become image paragraphs, table and formula regions are recognised, text
// inside visual blocks is removed and the other paragraphs are typed by the region
// that covers them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "lexavo/model/yolo_model.hpp"
#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "lexavo/pipeline/pipeline.hpp"
#include "lexavo/public/image.hpp"

namespace lexavo::stages {

inline constexpr float kRenderScale = 2.0F;
inline constexpr std::uint32_t kLetterboxPadColour = 0x727272;
// Pixels rendered for one batch of pages, all pages together (three bytes each): a batch
// takes pages while they fit, and always at least one.
inline constexpr std::uint64_t kBatchPixels = 96'000'000;

struct RenderedPage {
  imaging::Image image;  // the page at the render scale, RGB
  std::int32_t page_no = 0;
  float width = 0;   // points
  float height = 0;  // points
};

struct CroppedBlock {
  imaging::Image image;              // the region at about one pixel per point
  imaging::Image scaled_image;       // the region at the render scale
  model::LayoutDetection detection;  // box in points
};

struct PageVisualBlock {
  pipeline::PageLayout layout;
  std::vector<CroppedBlock> blocks;
};

// Pictures (3), tables (5) and formulas (8) cut out of the rendered page, in detection order.
std::vector<CroppedBlock> extract_blocks(const pipeline::PageLayout& layout, const imaging::Image& page_image);
// The image paragraph of a picture block; none for other blocks or when encoding fails.
std::optional<pipeline::Paragraph> image_block_to_paragraph(const pipeline::PageLayout& layout,
                                                            const CroppedBlock& block);
// Each new paragraph goes in front of the first paragraph of its page, or to the end.
void insert_paragraph_to_context_by_page_no(std::vector<pipeline::Paragraph> paragraphs,
                                            pipeline::PipelineContext& context);
// The table and formula crops of one page sent to the recognition server.
tl::expected<std::vector<pipeline::Paragraph>, std::string> recognize_blocks(
    const PageVisualBlock& page, const std::optional<pipeline::TarvikConfig>& config);
// Text paragraphs at least 0.9 inside a table, image or formula paragraph are removed.
void remove_nested_text_in_visual_blocks(pipeline::PipelineContext& context);
// Each paragraph of the layouts' pages takes the type of the first detection covering
// more than 0.9 of it (by the class map).
void type_paragraphs(const std::vector<pipeline::PageLayout>& layouts, pipeline::PipelineContext& context);

// The end of the batch of pages that starts at `start`: at most `max_pages` pages whose
// renders fit in `kBatchPixels` together (the first page always taken).
int batch_end(const pdf::WrappedPdfDocument& document, int start, int n, int max_pages);

// One page as the layout model takes it: letterboxed to its input size, channels first.
struct LayoutInput {
  onnx_runtime::Tensor<float> tensor;
  float scale = 1;
  std::uint32_t pad_x = 0;
  std::uint32_t pad_y = 0;
};

// Without a layout model the stage is skipped with one warning: no page is rendered.
class ProcessLayoutStage : public pipeline::PipelineStage {
 public:
  // `model`: the layout model to use; null takes the process-wide one.
  explicit ProcessLayoutStage(const model::LayoutModel* model = nullptr) : model_(model) {}
  std::string_view name() const override { return "detect_layout"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;

  std::vector<RenderedPage> render_pages(const pdf::WrappedPdfDocument& document, int first, int end) const;
  // The model's run time is added to `model_time`.
  tl::expected<std::vector<model::LayoutDetection>, std::string> process_layout(
      const RenderedPage& page, const tl::expected<LayoutInput, std::string>& input,
      std::chrono::nanoseconds& model_time) const;
  // The pages' inputs are prepared side by side, then the model runs page by page.
  std::vector<pipeline::PageLayout> infer_layouts_seq(const std::vector<RenderedPage>& pages,
                                                      std::chrono::nanoseconds& model_time) const;
  // Recognises each page's crops (pages in ascending order), stores its layout and
  // inserts the recognised paragraphs; empties `pages`.
  void visual_recognize(std::vector<PageVisualBlock>& pages, pipeline::PipelineContext& context) const;

 private:
  tl::expected<const model::LayoutModel*, std::string> layout_model() const;
  const model::LayoutModel* model_;
};

}  // namespace lexavo::stages
