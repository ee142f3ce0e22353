/*
 * Formats a run's timings for the log and groups the context's paragraphs by first page, either as
 * copies in page order or as references that allow editing in place.
 */
#include "lexavo/pipeline/context.hpp"

namespace lexavo::pipeline {

// Gives space-separated key=value pairs, the stages first in the order they were recorded, then
// the fixed timings. Durations are cut to whole microseconds, so 1999 ns shows as 1.
std::string RunTimes::fields() const {
  const auto us = [](std::chrono::nanoseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  std::string out;
  for (const auto& [name, took] : stages) out += name + "_us=" + us(took) + " ";
  return out + "rendering_us=" + us(rendering) + " layout_input_us=" + us(layout_input) +
         " layout_model_us=" + us(layout_model) + " blocks_us=" + us(blocks) + " recognition_us=" + us(recognition);
}

// With paragraphs in ascending page order, a group's index is its page number: pages 0, 0, 3 give
// groups of 2, 0, 0 and 1 paragraphs. If the first paragraph is on page 1, group 0 is empty. No
// paragraphs give no groups.
std::vector<std::vector<Paragraph>> PipelineContext::group_page() const {
  std::vector<std::vector<Paragraph>> groups;
  std::vector<Paragraph> current;
  std::int32_t page = 0;
  for (const auto& paragraph : paragraphs) {
    const std::int32_t p = paragraph.first_page();
    if (p == page) {
      current.push_back(paragraph);
      continue;
    }
    groups.push_back(std::move(current));
    // A moved-from vector has an unspecified content, so it is cleared before reuse.
    current.clear();
    // Every page skipped between the two gives one empty group.
    for (std::int64_t skipped = static_cast<std::int64_t>(page) + 1; skipped < p; ++skipped) groups.emplace_back();
    current.push_back(paragraph);
    page = p;
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

// The references point into `paragraphs`: adding, removing or reordering elements there while the
// map is in use leaves them dangling or naming another paragraph. Pages without paragraphs have no
// key.
std::unordered_map<std::int32_t, std::vector<std::reference_wrapper<Paragraph>>>
PipelineContext::group_page_with_ref() {
  std::unordered_map<std::int32_t, std::vector<std::reference_wrapper<Paragraph>>> pages;
  for (auto& paragraph : paragraphs) pages[paragraph.first_page()].push_back(std::ref(paragraph));
  return pages;
}

}  // namespace lexavo::pipeline
