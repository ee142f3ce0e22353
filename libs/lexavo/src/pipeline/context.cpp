#include "lexavo/pipeline/context.hpp"

namespace lexavo::pipeline {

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
    current.clear();
    // Every page skipped between the two gives one empty group.
    for (std::int64_t skipped = static_cast<std::int64_t>(page) + 1; skipped < p; ++skipped) groups.emplace_back();
    current.push_back(paragraph);
    page = p;
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::unordered_map<std::int32_t, std::vector<std::reference_wrapper<Paragraph>>>
PipelineContext::group_page_with_ref() {
  std::unordered_map<std::int32_t, std::vector<std::reference_wrapper<Paragraph>>> pages;
  for (auto& paragraph : paragraphs) pages[paragraph.first_page()].push_back(std::ref(paragraph));
  return pages;
}

}  // namespace lexavo::pipeline
