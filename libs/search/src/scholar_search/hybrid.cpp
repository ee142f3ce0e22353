#include "search/scholar_search/hybrid.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../started_task.hpp"
#include "async_sync/group_wait.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search::scholar_search {

namespace {

constexpr const char* kTarget = "search::scholar_search";

std::string title_key(const std::string& title) {
  auto trimmed = utils::utf8::trim(title);
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  text.toLower(icu::Locale::getRoot());
  std::string key;
  text.toUTF8String(key);
  return key;
}

// Whether a new paper replaces the stored one when their scores are near-equal.
bool new_wins_tie(SearchSource stored, SearchSource incoming) {
  using S = SearchSource;
  switch (stored) {
    case S::SemanticScholar: return false;
    case S::SerpApi: return true;
    case S::PubMed: return incoming == S::SemanticScholar;
    case S::ArXiv: return incoming != S::SerpApi;
  }
  return false;
}

using Found = Result<std::vector<Paper>>;

// One source's papers as merged records. The query is the task's own copy.
template <class Recommender>
boost::asio::awaitable<Found> papers_of(Recommender& recommender, std::string query, std::uint64_t offset,
                                        std::uint64_t limit) {
  auto found = co_await recommender.search_paper(std::move(query), offset, limit);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  std::vector<Paper> out;
  out.reserve(found->size());
  for (auto& p : *found) out.push_back(Paper::from(std::move(p)));
  co_return out;
}

// `ask`'s answer, or a time-out once `deadline` has come: the ask is then cancelled (its
// outside call stops) and has ended before this returns.
boost::asio::awaitable<Found> before(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds budget,
                                     boost::asio::awaitable<Found> ask) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, deadline);
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto first = co_await async_sync::on_strand(
      boost::asio::experimental::make_parallel_group(boost::asio::co_spawn(executor, std::move(ask), boost::asio::deferred),
                                                     timer.async_wait(boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable));
  if (std::get<0>(first)[0] == 0) {
    if (auto& error = std::get<1>(first)) std::rethrow_exception(error);
    co_return std::move(std::get<2>(first));
  }
  co_return tl::unexpected(general_error(fmt::format("no answer within {} ms", budget.count())));
}

}  // namespace

Result<HybridScholarRecommender> HybridScholarRecommender::create(std::optional<std::string> serpapi_key,
                                                                  RecommenderSettings settings) {
  TRACE_INFO(kTarget, "Initializing HybridScholarRecommender with all sources");
  std::optional<serp_search::ScholarRecommender> serp;
  if (!serpapi_key) {
    TRACE_INFO(kTarget, "SERP API key not provided, SERP search will be disabled");
  } else {
    auto built = serp_search::ScholarRecommender::create(std::move(*serpapi_key), settings);
    if (!built) return tl::unexpected(std::move(built.error()));
    serp.emplace(std::move(*built));
  }
  auto pubmed = pubmed_search::PubMedRecommender::create(settings);
  if (!pubmed) return tl::unexpected(std::move(pubmed.error()));
  auto arxiv = arxiv_search::ArxivRecommender::create(settings);
  if (!arxiv) return tl::unexpected(std::move(arxiv.error()));
  return HybridScholarRecommender(std::move(serp), std::move(*pubmed), std::move(*arxiv), settings.deadline);
}

boost::asio::awaitable<Result<std::vector<Paper>>> HybridScholarRecommender::search_paper(std::string query,
                                                                                          std::uint64_t offset,
                                                                                          std::uint64_t limit) {
  TRACE_INFO(kTarget, "Searching for papers with query: {} using all sources", query);
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  std::vector<const char*> names{"PubMed", "ArXiv"};
  std::vector<boost::asio::awaitable<Found>> asks;
  asks.push_back(before(deadline, deadline_, papers_of(pubmed_recommender_, query, offset, limit)));
  asks.push_back(before(deadline, deadline_, papers_of(arxiv_recommender_, query, offset, limit)));
  if (serp_recommender_) {
    names.push_back("SERP API");
    asks.push_back(before(deadline, deadline_, papers_of(*serp_recommender_, query, offset, limit)));
  }
  auto settled = co_await detail::settle_all(std::move(asks));
  std::vector<Paper> papers;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < settled.size(); ++i) {
    auto& found = settled[i].value;
    if (found && *found) {
      TRACE_INFO(kTarget, "Successfully found {} papers from {}", (*found)->size(), names[i]);
      papers.reserve(papers.size() + (*found)->size());
      std::move((*found)->begin(), (*found)->end(), std::back_inserter(papers));
      continue;
    }
    // A key its service refuses is the owner's to mend, whatever the other sources found.
    if (found && found->error().fault == Fault::Setting) co_return tl::unexpected(std::move(found->error()));
    const std::string why = found ? found->error().text() : settled[i].ended;
    TRACE_WARN(kTarget, "{} search failed: {}", names[i], why);
    failures.push_back(fmt::format("{}: {}", names[i], why));
  }
  if (failures.size() == settled.size())
    co_return tl::unexpected(general_error(fmt::format("No scholarly source answered ({})", fmt::join(failures, "; "))));
  papers = deduplicate_papers(std::move(papers));
  TRACE_INFO(kTarget, "Combined search results: {} unique papers from all sources", papers.size());
  co_return papers;
}

std::vector<Paper> HybridScholarRecommender::deduplicate_papers(std::vector<Paper> papers) {
  std::unordered_map<std::string, Paper> by_title;
  for (auto& paper : papers) {
    auto key = title_key(paper.title);
    auto it = by_title.find(key);
    if (it == by_title.end()) {
      by_title.emplace(std::move(key), std::move(paper));
      continue;
    }
    const double n = paper.score;
    const double s = it->second.score;
    if (n > s || (std::abs(n - s) < 0.001 && new_wins_tie(it->second.source, paper.source)))
      it->second = std::move(paper);
  }
  std::vector<Paper> out;
  out.reserve(by_title.size());
  for (auto& [key, paper] : by_title) out.push_back(std::move(paper));
  // Scores that are not numbers sort as equal to everything: keep them out of the
  // comparison so the order stays a strict weak ordering.
  std::stable_sort(out.begin(), out.end(), [](const Paper& a, const Paper& b) {
    const double x = std::isnan(a.score) ? -INFINITY : a.score;
    const double y = std::isnan(b.score) ? -INFINITY : b.score;
    return x > y;
  });
  TRACE_INFO(kTarget, "Deduplicated papers by title, {} unique papers remaining", out.size());
  return out;
}

}  // namespace search::scholar_search
