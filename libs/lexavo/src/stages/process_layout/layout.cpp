/*
 * Renders a document in batches of pages, runs a layout model over each picture and carries the
 * detections into the context's paragraphs. For each batch, run() renders, detects, crops the
 * blocks, inserts the image paragraphs, recognises the visual blocks, drops the text those cover
 * and lastly retypes paragraphs by detected class. Rendered pages and layouts are paired by index
 * within a batch, while paragraphs are matched to them by page number. A page that fails to render
 * or to be analysed is logged and the rest go on.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "lexavo/public/page_image.hpp"
#include "lexavo/stages/process_layout.hpp"
#include "tracing/tracing.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kTarget = "lexavo::stages::process_layout::layout";

// A reversed interval counts as 0, so boxes lying apart both across and down intersect in 0 and
// not in the positive product of two negative lengths.
float extent(float a, float b) {
  const float d = b - a;
  return d > 0 ? d : 0;  // NaN counts as 0
}
float area(const lexavo::Box& b) { return extent(b[0], b[2]) * extent(b[1], b[3]); }
float intersection(const lexavo::Box& a, const lexavo::Box& b) {
  return extent(std::max(a[0], b[0]), std::min(a[2], b[2])) * extent(std::max(a[1], b[1]), std::min(a[3], b[3]));
}

bool is_visual(pipeline::ParagraphType t) {
  return t == pipeline::ParagraphType::Table || t == pipeline::ParagraphType::Image ||
         t == pipeline::ParagraphType::Formula;
}

// A class without a type here gives nullopt, and the paragraph under it keeps the type it had.
std::optional<pipeline::ParagraphType> type_of_class(std::uint64_t c) {
  using T = pipeline::ParagraphType;
  switch (c) {
    case 0: return T::Title;
    case 3: return T::Image;
    case 4: return T::ImageCaption;
    case 5: return T::Table;
    case 6: return T::TableCaption;
    case 8: return T::Formula;
    case 9: return T::FormulaCaption;
    case 12: return T::Title;
    case 13: return T::Header;
    case 14: return T::Footer;
    default: return std::nullopt;
  }
}

}  // namespace

// Only paragraphs still typed Text can be removed, and only against visual paragraphs with the
// same first page. Marking comes before moving, because text_by_page holds positions in the list
// as it stands.
void remove_nested_text_in_visual_blocks(pipeline::PipelineContext& context) {
  auto& list = context.paragraphs;
  std::vector<std::pair<std::int32_t, lexavo::Box>> visual;
  for (const auto& p : list)
    if (is_visual(p.paragraph_type) && !p.meta.bbox.empty()) visual.emplace_back(p.first_page(), p.meta.bbox.front());
  if (visual.empty()) return;
  std::unordered_map<std::int32_t, std::vector<std::size_t>> text_by_page;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].paragraph_type == pipeline::ParagraphType::Text) text_by_page[list[i].first_page()].push_back(i);
  std::vector<bool> marked(list.size(), false);
  for (const auto& [page, v] : visual) {
    auto it = text_by_page.find(page);
    if (it == text_by_page.end()) continue;
    for (auto i : it->second) {
      if (list[i].meta.bbox.empty()) continue;
      const auto& t = list[i].meta.bbox.front();
      const float a = area(t);
      if (!(a > 0)) continue;
      // The share is of the text's own area, so a small line inside a large table counts in full:
      // a 100 × 10 line with 95 of its width inside gives 0.95 and goes, with 85 it gives 0.85 and
      // stays.
      if (intersection(t, v) / a >= 0.9F) marked[i] = true;
    }
  }
  std::vector<pipeline::Paragraph> kept;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (marked[i]) {
      ++removed;
      continue;
    }
    kept.push_back(std::move(list[i]));
  }
  list = std::move(kept);
  if (removed) TRACE_DEBUG(kTarget, "Removed {} paragraph bbox entries overlapped by visual blocks", removed);
}

void type_paragraphs(const std::vector<pipeline::PageLayout>& layouts, pipeline::PipelineContext& context) {
  auto pages = context.group_page_with_ref();
  for (const auto& layout : layouts) {
    if (layout.detections.empty()) continue;
    auto it = pages.find(layout.page_no);
    if (it == pages.end()) continue;
    for (auto& ref : it->second) {
      auto& p = ref.get();
      if (p.meta.bbox.empty()) continue;
      const auto& box = p.meta.bbox.front();
      const float a = area(box);
      for (const auto& d : layout.detections) {
        if (!(area(d.box) > 0)) continue;
        // A box without area gives 0 / 0, which is NaN and fails the comparison, so such a
        // paragraph is never retyped.
        if (!(intersection(box, d.box) / a > 0.9F)) continue;
        if (auto type = type_of_class(model::class_index(d.class_name))) p.paragraph_type = *type;
        // The first detection covering the paragraph settles it, even where its class has no type;
        // later ones are not asked.
        break;
      }
    }
  }
}

// A model set on the stage comes before the one YOLOModel provides.
tl::expected<const model::LayoutModel*, std::string> ProcessLayoutStage::layout_model() const {
  if (model_) return model_;
  return model::YOLOModel::model();
}

// A page that fails to load or render is left out, so a place in the result is not a page number;
// page_no tells which page it is.
std::vector<RenderedPage> ProcessLayoutStage::render_pages(const pdf::WrappedPdfDocument& document, int first,
                                                           int end) const {
  std::vector<RenderedPage> pages;
  for (int i = first; i < end; ++i) {
    auto page = document.load_page(i);
    if (!page) {
      TRACE_ERROR(kTarget, "Failed to load page {}: {}", i, page.error());
      continue;
    }
    const auto bounds = page->bounds();
    auto image = imaging::pdf_page_to_image(*page, kRenderScale);
    if (!image) {
      TRACE_ERROR(kTarget, "Failed to convert page {} to image: {}", i, image.error());
      continue;
    }
    pages.push_back(RenderedPage{std::move(*image), i, bounds[2] - bounds[0], bounds[3] - bounds[1]});
  }
  return pages;
}

namespace {

// Scale and padding travel with the tensor because the model's run takes them along with the
// picture's own size.
tl::expected<LayoutInput, std::string> layout_input(const model::LayoutModel& model, const RenderedPage& page) {
  auto box = imaging::resize_and_pad_rgb(page.image, model.input_size(), kLetterboxPadColour);
  if (!box) return tl::make_unexpected(box.error());
  return LayoutInput{model::YOLOModel::prepare_input(box->image), box->scale, box->pad_x, box->pad_y};
}

}  // namespace

tl::expected<std::vector<model::LayoutDetection>, std::string> ProcessLayoutStage::process_layout(
    const RenderedPage& page, const tl::expected<LayoutInput, std::string>& input,
    std::chrono::nanoseconds& model_time) const {
  auto fail = [&](const std::string& error) -> tl::expected<std::vector<model::LayoutDetection>, std::string> {
    TRACE_ERROR(kTarget, "Failed to process page {}: {}", page.page_no, error);
    return tl::make_unexpected(error);
  };
  // Asked before the input is looked at, so that a missing model is reported with its own error
  // and not with the placeholder its inputs were filled with.
  auto m = layout_model();
  if (!m) return fail(m.error());
  if (!input) return fail(input.error());
  const auto started = std::chrono::steady_clock::now();
  auto found = (*m)->run(input->tensor, input->scale, input->pad_x, input->pad_y, page.image.width, page.image.height);
  // Added before the result is checked, so failed runs count in the model's time too.
  model_time += std::chrono::steady_clock::now() - started;
  if (!found) return fail(found.error());
  return found;
}

// Inputs are prepared in parallel, then the model runs on one page after another. Every page gets
// a layout, with no detections where it failed, so layouts[k] belongs to pages[k]; run() relies on
// that when it crops.
std::vector<pipeline::PageLayout> ProcessLayoutStage::infer_layouts_seq(const std::vector<RenderedPage>& pages,
                                                                        std::chrono::nanoseconds& model_time) const {
  std::vector<tl::expected<LayoutInput, std::string>> inputs(pages.size(),
                                                             tl::make_unexpected(std::string("no layout model")));
  if (auto m = layout_model())
    tbb::parallel_for(std::size_t{0}, pages.size(), [&](std::size_t k) { inputs[k] = layout_input(**m, pages[k]); });
  std::vector<pipeline::PageLayout> layouts;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto& page = pages[k];
    auto found = process_layout(page, inputs[k], model_time);
    inputs[k] = tl::make_unexpected(std::string("used"));  // its tensor is not needed any more
    if (!found) TRACE_ERROR(kTarget, "Failed to process layout for page {}", page.page_no);
    std::vector<model::LayoutDetection> detections = found ? std::move(*found) : std::vector<model::LayoutDetection>{};
    // Boxes are halved into page units here and extract_blocks multiplies them by layout.scale to
    // get pixels again, so this factor and kRenderScale have to stay reciprocal.
    for (auto& d : detections)
      for (auto& v : d.box) v *= 0.5F;
    layouts.push_back(pipeline::PageLayout{std::move(detections), page.page_no, kRenderScale, page.width, page.height});
  }
  return layouts;
}

// Takes pages from start until max_pages or the pixel budget is reached. A page that cannot be
// loaded counts as 0 pixels and stays in the range, where render_pages logs it.
int batch_end(const pdf::WrappedPdfDocument& document, int start, int n, int max_pages) {
  std::uint64_t pixels = 0;
  int end = start;
  while (end < n && end - start < max_pages) {
    std::uint64_t page_pixels = 0;
    if (auto page = document.load_page(end)) {
      const auto b = page->bounds();
      // Pixels are counted as the render would have them: at a scale of 2, a 612 × 792 page counts
      // 1224 × 1584 = 1938816.
      const double w = std::ceil(std::max(0.0F, b[2] - b[0]) * kRenderScale);
      const double h = std::ceil(std::max(0.0F, b[3] - b[1]) * kRenderScale);
      // Pages too large to render are refused by the renderer and hold nothing.
      const double area = w * h;
      page_pixels = area <= static_cast<double>(pdf::kMaxRenderPixels) ? static_cast<std::uint64_t>(area) : 0;
    }
    // The first page is taken whatever its size, or run() would start at the same page forever.
    // With a budget of 10 and pages of 6, 3 and 4, the batch ends after the second, since 13 is
    // over.
    if (end > start && pixels + page_pixels > kBatchPixels) break;
    pixels += page_pixels;
    ++end;
  }
  return end;
}

pipeline::StageResult ProcessLayoutStage::run(pipeline::PipelineContext& context) const {
  if (auto m = layout_model(); !m) {
    // What is lost is the same for every document: said once for the process.
    static std::once_flag warned;
    std::call_once(warned, [&] {
      TRACE_WARN(kTarget,
                 "Layout detection skipped: {}; figures, tables and formulas are not detected and pages are read "
                 "from their text alone",
                 m.error());
    });
    // A missing model is no failure of the stage: the context is left as it was.
    return {};
  }
  auto document = pdf::WrappedPdfDocument::from_bytes(context.content);
  if (!document) return tl::make_unexpected(document.error());
  auto count = document->page_count();
  if (!count) return tl::make_unexpected(count.error());
  const int n = *count;
  const int batch = std::max(1, tbb::this_task_arena::max_concurrency());
  for (int start = 0, end = 0; start < n; start = end) {
    // Looked at between batches only; what earlier batches put into the context stays there.
    if (context.stop.stop_requested()) return tl::make_unexpected(std::string(pipeline::kStopped));
    end = batch_end(*document, start, n, batch);
    const auto rendering = std::chrono::steady_clock::now();
    auto pages = render_pages(*document, start, end);
    context.times.rendering += std::chrono::steady_clock::now() - rendering;
    const auto inferring = std::chrono::steady_clock::now();
    const auto model_before = context.times.layout_model;
    auto layouts = infer_layouts_seq(pages, context.times.layout_model);
    const auto inferred = std::chrono::steady_clock::now();
    // Whatever part of the inference was not spent in the model: 900 ms in all with 700 ms in the
    // model adds 200 ms. The model's time adds up over batches, hence the value taken before the
    // call.
    context.times.layout_input += (inferred - inferring) - (context.times.layout_model - model_before);
    std::vector<std::vector<pipeline::Paragraph>> images(layouts.size());
    std::vector<PageVisualBlock> blocks(layouts.size());
    // Each task writes only its own slot k; the shared context is changed after the loop, by one
    // thread.
    tbb::parallel_for(std::size_t{0}, layouts.size(), [&](std::size_t k) {
      PageVisualBlock page{layouts[k], extract_blocks(layouts[k], pages[k].image)};
      for (const auto& block : page.blocks)
        if (auto p = image_block_to_paragraph(page.layout, block)) images[k].push_back(std::move(*p));
      blocks[k] = std::move(page);
    });
    std::vector<pipeline::Paragraph> all_images;
    for (auto& page_images : images)
      for (auto& p : page_images) all_images.push_back(std::move(p));
    insert_paragraph_to_context_by_page_no(std::move(all_images), context);
    const auto recognising = std::chrono::steady_clock::now();
    context.times.blocks += recognising - inferred;
    visual_recognize(blocks, context);
    context.times.recognition += std::chrono::steady_clock::now() - recognising;
    // Must come before type_paragraphs, which would give text inside a detected table the type
    // Table, and the removal looks only at Text. It must also follow the insertion of the images,
    // whose boxes it reads from the context.
    remove_nested_text_in_visual_blocks(context);
    type_paragraphs(layouts, context);
  }
  return {};
}

}  // namespace lexavo::stages
