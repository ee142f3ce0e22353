#pragma once
// Relevance scores from a rerank endpoint: one query, a list of documents, one score per
// document, matched back to the documents by the index the service answers with.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "model_hub/call_settings.hpp"
#include "model_hub/error.hpp"
#include "model_hub/models.hpp"

namespace model_hub {

struct RerankerDoc {
  std::string text;
};

struct RerankerResult {
  std::uint64_t index = 0;
  RerankerDoc document;
  float relevance_score = 0.0f;
};

struct RerankerResp {
  std::vector<RerankerResult> results;
};

// One usable result of `rerank`: the position of the document sent, a copy of its text and its score.
struct RerankedDocument {
  std::size_t index = 0;
  std::string text;
  double score = 0.0;
};

// Results in descending score (ties keep the service's order); results with an unusable
// score or index, or an index past the documents sent, are skipped; none usable is an error.
tl::expected<std::vector<RerankedDocument>, Error> rerank_documents(const RerankerModel& model,
                                                                    const std::string& query,
                                                                    const std::vector<std::string>& documents,
                                                                    const CallSettings& settings = {});
// The service's results exactly as sent, read strictly.
tl::expected<std::vector<RerankerResult>, Error> rerank_results(const RerankerModel& model, const std::string& query,
                                                                const std::vector<std::string>& documents,
                                                                const CallSettings& settings = {});

boost::asio::awaitable<tl::expected<std::vector<RerankedDocument>, Error>> rerank(RerankerModel model,
                                                                                  std::string query,
                                                                                  std::vector<std::string> documents,
                                                                                  CallSettings settings = {});
boost::asio::awaitable<tl::expected<std::vector<RerankerResult>, Error>> rerank_non_document(
    RerankerModel model, std::string query, std::vector<std::string> documents, CallSettings settings = {});

}  // namespace model_hub
