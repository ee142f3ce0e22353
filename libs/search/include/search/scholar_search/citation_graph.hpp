#pragma once
// The papers a recommender has returned: one node per paper, and the newest node of
// each paper id. No edge is ever added; the graph lives as long as its recommender.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace search::scholar_search {

struct EdgeData {
  std::string label;
};

template <class Paper>
class CitationGraph {
 public:
  // Adds a copy of the paper as a new node and points `id` at it.
  void add(const std::string& id, const Paper& paper) {
    nodes_.push_back(paper);
    index_[id] = static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  const std::vector<Paper>& nodes() const { return nodes_; }
  const std::unordered_map<std::string, std::uint32_t>& paper_index() const { return index_; }

 private:
  std::vector<Paper> nodes_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

}  // namespace search::scholar_search
