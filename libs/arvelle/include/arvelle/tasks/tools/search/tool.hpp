#pragma once
// The task of a "search" plan step. With "slow_search" on, it searches the web and has
// every hit with content verified; otherwise it marks the turn as answered from passages
// and searches either the web (one web search per query, then one reranking) or, when
// the web is off, the knowledge bases, whose hits become numbered passages of the turn.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "arvelle/passage.hpp"
#include "arvelle/tasks/task.hpp"
#include "arvelle/tasks/tools/search/params.hpp"
#include "search/search.hpp"
#include "search/utils.hpp"

namespace arvelle::tasks {

inline constexpr const char* kSearchToolTarget = "arvelle::tasks::tools::search::tool";

class SearchTool final : public ToolTask {
 public:
  SearchTool(std::int32_t id, std::string task, std::vector<std::int32_t> dep, SearchParam params, ToolExtra extra);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return dep_; }
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;

  boost::asio::awaitable<Result<TaskResult>> slow_search(Ctx ctx);
  boost::asio::awaitable<Result<TaskResult>> search_qa(Ctx ctx);
  boost::asio::awaitable<Result<TaskResult>> exec_web_search(Ctx ctx);
  boost::asio::awaitable<Result<TaskResult>> exec_kb_search(Ctx ctx);
  // The request of this step: the turn's message ahead of the step's queries, the turn's
  // paging (else the step's), bounded; with a scope, the knowledge-base parameters (the
  // turn's filter within that scope).
  Result<search::Search> build_search_param(const Ctx& ctx, search::SearchSource source,
                                            search::Granularity granularity,
                                            std::optional<search::SearchScope> scope) const;
  // The hits as numbered passages of the turn, and {"search_kb": [detail records]}.
  boost::asio::awaitable<Result<nlohmann::json>> post_process_kb_search(search::Search search, Ctx ctx) const;

  const SearchParam& params() const { return params_; }

 private:
  std::string task_;
  std::vector<std::int32_t> dep_;
  SearchParam params_;
  std::int32_t id_;
};

// A chunk hit as a passage: id = its chunk index (else a new UUID), metadata "score",
// "document_id", "chunk_index" and, when present, "file_name" and "section_name". A hit
// carrying only document details does not convert.
tl::expected<passage::Document, std::monostate> to_passage(search::utils::EnrichedResult hit);

}  // namespace arvelle::tasks
