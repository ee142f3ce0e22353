#pragma once
// The reading order of a page's blocks: chained on a single-column page, sorted into
// columns with spanning blocks interleaved by position on a multi-column page; rotated,
// footnote, page-number and path blocks go last.

#include <utility>
#include <vector>

#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/xy_cut.hpp"

namespace lexavo::stages {

struct VisualBlock {
  FeatureExtractor extractor;

  // Blocks (indices into `paragraphs`) with their boxes, in reading order.
  std::vector<Block> block_reorder(std::vector<Block> blocks, std::vector<FBox> boxes,
                                   const std::vector<pipeline::Paragraph>& paragraphs) const;
  // Whether the current block continues the previous one across a column break.
  bool should_merge_to_pre_v1(const BlockFeature& previous, const BlockFeature& current, const FBox& previous_box,
                              const FBox& current_box) const;
};

// Blocks sorted by their box's top, then left (stable); NaN coordinates after every number.
std::pair<std::vector<Block>, std::vector<FBox>> sort_and_unzip(std::vector<Block> blocks, std::vector<FBox> boxes);

}  // namespace lexavo::stages
