/*
 * Has the model judge one search result, a paper or a knowledge base hit, against a list of
 * criteria. ToBeVerified hides the difference between the two kinds: it supplies the title, the
 * event metadata and the prompt, and only a hit needs its document content fetched for that.
 * SearchVerifyAgent takes title and metadata at construction, then in run_inner builds the prompt,
 * fits it to the token budget and streams the request without history.
 */
#include "arvelle/core/agents/search_verify.hpp"

#include "arvelle/context/agent_context.hpp"
#include "conf/config.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"
#include "utils/utf8.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;
using search::KBSearchResult;
using search::scholar::paper::Paper;
constexpr const char* kTarget = "arvelle::core::agent::search_verify";

namespace {
// An empty optional becomes JSON null, so the key is still present in the metadata.
template <class T>
nlohmann::json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}
// The separator goes before every part but the first, so an empty list gives an empty string and
// "A", "B" with ", " gives "A, B".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}
}  // namespace

std::string ToBeVerified::title() const {
  if (const auto* paper = std::get_if<Paper>(&item)) return paper->title;
  const auto& hit = std::get<KBSearchResult>(item);
  if (hit.file_name) return *hit.file_name;
  // A hit without a file name is titled by the first 25 characters of its text, cut by characters
  // and not bytes so that no UTF-8 sequence is split.
  return std::string(utils::utf8::prefix(hit.text, 25));
}

// Missing values differ by field: a paper's url and year become null but its abstract "N/A", and a
// hit's document_id becomes 0. A hit's text is stored under both "text" and "relevant_chunk".
nlohmann::json ToBeVerified::metadata(const std::vector<std::string>& criteria) const {
  if (const auto* paper = std::get_if<Paper>(&item))
    return {{"title", paper->title},
            {"url", optional_json(paper->url)},
            {"authors", joined(paper->authors, ", ")},
            {"uuid", paper->uuid},
            {"year", optional_json(paper->year)},
            {"criteria", criteria},
            {"abstract", paper->abstract_text.value_or("N/A")}};
  const auto& hit = std::get<KBSearchResult>(item);
  return {{"document_id", hit.document_id.value_or(0)},
          {"file_name", optional_json(hit.file_name)},
          {"text", hit.text},
          {"criteria", criteria},
          {"relevant_chunk", hit.text},
          {"purpose", hit.purpose},
          {"uuid", optional_json(hit.uuid)}};
}

// The pair holds the prompt text and, for a knowledge base hit, the source path of the content
// that was read. A paper is rendered from its own fields, so it needs no connection and has no
// path.
asio::awaitable<Result<std::pair<std::string, std::optional<std::string>>>> ToBeVerified::user_prompt(
    std::string original_query, std::string criteria, std::optional<seaorm_db::DatabaseConnection> db) const {
  using Prompt = std::pair<std::string, std::optional<std::string>>;
  if (const auto* paper = std::get_if<Paper>(&item))
    co_return Prompt{paper->render(original_query, criteria), std::nullopt};
  auto hit = std::get<KBSearchResult>(item);
  // Named first: GCC 12 destroys a temporary inside a co_await expression twice.
  seaorm_db::DatabaseConnection connection = db ? *db : seaorm_db::get_db();
  auto content = co_await search::get_doc_content_async(hit, connection);
  // One unreadable document fails this verification with VerifyAgentError, whose text gives the id
  // as "Some(7)" or "None".
  if (!content) {
    const std::string id = hit.document_id ? "Some(" + std::to_string(*hit.document_id) + ")" : "None";
    co_return tl::unexpected(
        AgentError::of(AgentError::Kind::VerifyAgentError, "found kb " + id + " error, " + content.error().text()));
  }
  co_return Prompt{hit.render(original_query, criteria, content->content), content->source_path};
}

// The base class is initialised before the members, so item.metadata(criteria) reads both
// parameters while they are still whole; the moves into criteria_ and item_ come later.
SearchVerifyAgent::SearchVerifyAgent(std::optional<Uuid> parent_id, ToBeVerified item,
                                     std::vector<std::string> criteria, const std::string& original_query,
                                     std::optional<std::int32_t> task_id)
    : DescribedAgent(parent_id, task_id, item.metadata(criteria)),
      title_(item.title()),
      criteria_(std::move(criteria)),
      original_query_(original_query),
      item_(std::move(item)) {}

asio::awaitable<Result<TaskResult>> SearchVerifyAgent::run_inner(Ctx ctx) {
  auto prompt = co_await item_.user_prompt(original_query_, utils::str::build_criteria(criteria_), ctx->db);
  if (!prompt) co_return tl::unexpected(prompt.error());
  std::string text = std::move(prompt->first);
  // The end event names the text shown; the start event has gone out without it.
  if (prompt->second && metadata_.is_object()) metadata_["source_path"] = *prompt->second;
  const auto budget = conf::config()->llm_prompt_max_token;
  // The budget is measured on the rendered text alone, so the suffix added below can take the
  // final prompt a little over it.
  if (utils::str::calculate_length(text) > budget) {
    TRACE_DEBUG(kTarget, "User prompt exceeds max context tokens, truncating...");
    text = utils::str::truncate_text(text, budget);
  }
  // This has to follow the truncation, which cuts into the text and may take the suffix with it. A
  // text that still ends with the suffix does not get it a second time.
  if (!text.ends_with(kSearchVerifySuffix)) text += kSearchVerifySuffix;
  auto request = co_await ctx->build_request({}, std::string(kSearchVerifyPrompt), std::move(text), std::nullopt,
                                             std::nullopt, false, false);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  co_return co_await ctx->on_agent_stream(std::move(*request), *this, std::nullopt);
}

}  // namespace arvelle::agents
