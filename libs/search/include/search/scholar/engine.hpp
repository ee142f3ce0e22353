#pragma once
// The paper engines (one per scholarly source) behind one interface, and the registry
// that asks them all for every query at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "search/error.hpp"
#include "search/scholar/paper.hpp"

namespace search::scholar::engine {

using paper::Paper;
using Papers = tl::expected<std::vector<Paper>, SearchError>;

class PaperEngine {
 public:
  virtual ~PaperEngine() = default;
  virtual std::string engine_name() const = 0;
  // Query, offset and limit go to the service unchanged; one request, no retry.
  virtual boost::asio::awaitable<Papers> search(std::string query, std::int64_t offset, std::int64_t limit) const = 0;
};

class ArxivEngine : public PaperEngine {
 public:
  explicit ArxivEngine(std::string base_url) : base_url_(std::move(base_url)) {}
  std::string engine_name() const override { return "arxiv"; }
  boost::asio::awaitable<Papers> search(std::string query, std::int64_t offset, std::int64_t limit) const override;

 private:
  std::string base_url_;
};

// The papers of one Atom feed of the arXiv query API; entries that cannot be read are
// skipped with a warning. A feed that is not XML is the XML error; the service's error
// entry is the request error of "read-response" carrying its message.
Papers read_arxiv_feed(std::string_view feed);

class SemanticEngine : public PaperEngine {
 public:
  explicit SemanticEngine(std::string base_url) : base_url_(std::move(base_url)) {}
  std::string engine_name() const override { return "semantic"; }
  boost::asio::awaitable<Papers> search(std::string query, std::int64_t offset, std::int64_t limit) const override;

 private:
  std::string base_url_;
};

// The papers of one Graph API paper search answer; papers that cannot be read are
// skipped with a warning; an answer without a "data" list is refused.
tl::expected<std::vector<Paper>, std::string> read_semantic_answer(std::string_view body);

class SerpEngine : public PaperEngine {
 public:
  // The key from the current configuration (empty when unset): without one, every search
  // is an empty list and nothing is sent.
  SerpEngine();
  SerpEngine(std::string api_key, std::string base_url)
      : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}
  std::string engine_name() const override { return "serp"; }
  boost::asio::awaitable<Papers> search(std::string query, std::int64_t offset, std::int64_t limit) const override;

 private:
  std::string api_key_;
  std::string base_url_;
};

// The papers of one Google Scholar answer, in its order. A result with a repeated or
// mistyped member is skipped with a warning (what a result lacks reads as empty); an
// answer without an "organic_results" list is refused.
tl::expected<std::vector<Paper>, std::string> read_serp_answer(std::string_view body);
// The year of a Google Scholar summary line: the last year-like number before the last
// " - ", else the last one.
std::optional<std::int32_t> extract_year_from_summary(std::string_view summary);

class ScholarEngine {
 public:
  // arxiv, esearch_pubmed, serp, semantic.
  static ScholarEngine with_default_engines();
  // A second engine of a registered name is dropped.
  void add_engine(std::unique_ptr<PaperEngine> engine);
  std::vector<std::string> engine_names() const;
  // Every engine for every query at once; results query-major in registration order; a
  // failing search is logged and costs only its papers.
  boost::asio::awaitable<std::vector<Paper>> search(std::vector<std::string> queries, std::int64_t offset,
                                                    std::int64_t limit) const;

 private:
  std::vector<std::shared_ptr<const PaperEngine>> engines_;
};

}  // namespace search::scholar::engine
