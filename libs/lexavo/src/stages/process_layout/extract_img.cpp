/*
 * Cuts the detected blocks out of a rendered page and turns the pictures among them into
 * paragraphs of the context. Detection boxes are in page units, and layout.scale takes them to
 * pixels of the rendered page. Each block keeps two pictures, the crop at render resolution and
 * one fitted to the box's size in page units, and an image paragraph carries both as base64.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "block_paragraph.hpp"
#include "lexavo/stages/process_layout.hpp"
#include "tracing/tracing.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kTarget = "lexavo::stages::process_layout::extract_img";

// Truncation toward zero; negatives and NaN give 0, values past the range the largest.
std::uint32_t to_u32(float v) {
  // Negated so that NaN, which fails every comparison, also returns here and never reaches the
  // cast.
  if (!(v > 0)) return 0;
  // The float literal rounds to 4294967296, the first value the cast could not hold.
  if (v >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// type_of_class in layout.cpp gives these same numbers the types Image, Table and Formula, so the
// two lists change together.
bool is_block_class(std::uint64_t c) { return c == 3 || c == 5 || c == 8; }

// The crop resized to fit within w × h keeping its aspect ratio.
imaging::Image fit_within(const imaging::Image& crop, std::uint32_t w, std::uint32_t h) {
  if (crop.width == 0 || crop.height == 0) return crop;
  // The tighter side decides: a 300 × 100 crop put into 150 × 60 has ratios 0.5 and 0.6 and
  // becomes 150 × 50.
  const double ratio =
      std::min(static_cast<double>(std::max(w, 1u)) / crop.width, static_cast<double>(std::max(h, 1u)) / crop.height);
  const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(crop.width * ratio)));
  const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(crop.height * ratio)));
  auto resized = imaging::resize_lanczos3(crop, nw, nh);
  return resized ? std::move(*resized) : crop;
}

}  // namespace

std::vector<CroppedBlock> extract_blocks(const pipeline::PageLayout& layout, const imaging::Image& page_image) {
  std::vector<CroppedBlock> blocks;
  for (const auto& d : layout.detections) {
    if (!is_block_class(model::class_index(d.class_name))) continue;
    const float w = std::max(d.box[2] - d.box[0], 1.0F), h = std::max(d.box[3] - d.box[1], 1.0F);
    const float s = layout.scale;
    const std::uint32_t left = to_u32(std::max(s * d.box[0], 0.0F)), top = to_u32(std::max(s * d.box[1], 0.0F));
    CroppedBlock block;
    block.scaled_image = imaging::crop(page_image, left, top, to_u32(s * w), to_u32(s * h));
    block.image = fit_within(block.scaled_image, to_u32(w), to_u32(h));
    block.detection = d;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::optional<pipeline::Paragraph> image_block_to_paragraph(const pipeline::PageLayout& layout,
                                                            const CroppedBlock& block) {
  // Table and formula crops give no paragraph here.
  if (model::class_index(block.detection.class_name) != 3) return std::nullopt;
  auto b = imaging::image_to_base64(block.image);
  if (!b) {
    TRACE_ERROR(kTarget, "Failed to convert image to base64: {}", b.error());
    return std::nullopt;
  }
  auto sb = imaging::image_to_base64(block.scaled_image);
  if (!sb) {
    TRACE_ERROR(kTarget, "Failed to convert scaled image to base64: {}", sb.error());
    return std::nullopt;
  }
  auto p = detail::block_paragraph(layout, block.detection.box, pipeline::ParagraphType::Image);
  p.base64 = std::move(*b);
  p.scaled_image = std::move(*sb);
  p.font_size = 0;
  return p;
}

void insert_paragraph_to_context_by_page_no(std::vector<pipeline::Paragraph> paragraphs,
                                            pipeline::PipelineContext& context) {
  auto& list = context.paragraphs;
  for (auto& p : paragraphs) {
    const auto page = p.first_page();
    // Each paragraph goes before the first one of its page, so two given for one page end up in
    // reverse order; a page with no paragraph yet sends it to the end of the list.
    auto at =
        std::find_if(list.begin(), list.end(), [&](const pipeline::Paragraph& q) { return q.first_page() == page; });
    list.insert(at, std::move(p));
  }
}

}  // namespace lexavo::stages
