/*
 * Summarises the documents attached to a message, one tool per document. is_summary_message tells
 * whether a message asks for a summary, and get_doc_id_index works out which documents it names.
 * SummaryPlanner turns that selection, or all documents if none is named, into a list of
 * SummaryTool tasks with no dependencies on each other. Each tool's start reads its document from
 * the database and runs a SummaryAgent, which shortens the text to the token budget and streams
 * the model's summary.
 */
#include "arvelle/core/agents/summary.hpp"

// Must be defined before pcre2.h is included; width 8 maps the generic pcre2 names to the
// functions that take UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <memory>

#include "arvelle/context/agent_context.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"
#include "utils/utf8.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;
constexpr const char* kPlannerTarget = "arvelle::core::agent::summary_planner";

namespace {

// Compiled once on first use and kept for the life of the process. It is null if compilation
// fails, so callers have to check it.
const pcre2_code* summary_regex() {
  static const auto* code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    static const char* pattern = "(?i)(总结|summary|summarize|summarizing|summarizing|summarized)";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
                         &offset, nullptr);
  }();
  return code;
}

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::vector<std::string> split_commas(const std::string& text) {
  // Starting with one empty segment means out.back() is valid from the first byte and the result
  // is never empty.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      out.emplace_back();
      // Both the ASCII comma and the full-width one, three bytes in UTF-8, end a segment: "1,2，3"
      // gives "1", "2" and "3".
      ++i;
    } else if (text.compare(i, 3, "，") == 0) {
      out.emplace_back();
      i += 3;
    } else {
      out.back() += text[i++];
    }
  }
  return out;
}

// Rewrites the segment once for each table row, so "第三篇" becomes "第3篇" and "第十篇" becomes "第10篇".
// Bytes that match no numeral are copied as they are.
std::string numerals_to_digits(std::string segment) {
  static const std::pair<const char*, const char*> kTable[] = {{"一", "1"}, {"二", "2"}, {"三", "3"}, {"四", "4"},
                                                               {"五", "5"}, {"六", "6"}, {"七", "7"}, {"八", "8"},
                                                               {"九", "9"}, {"十", "10"}};
  for (auto [from, to] : kTable) {
    std::string out;
    const std::string f(from);
    for (std::size_t i = 0; i < segment.size();) {
      if (segment.compare(i, f.size(), f) == 0) {
        out += to;
        i += f.size();
      } else {
        out += segment[i++];
      }
    }
    segment = std::move(out);
  }
  return segment;
}

// The numeric characters of the text (decimal digits and other Unicode numbers), in order.
std::string numeric_chars(const std::string& text) {
  std::string out;
  auto u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    const auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
      icu::UnicodeString(c).toUTF8String(out);
    // Characters outside the basic plane take two UTF-16 units, so the step depends on the
    // character.
    i += U16_LENGTH(c);
  }
  return out;
}

std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

}  // namespace

// The keyword may stand anywhere in the text and in any letter case.
bool is_summary_message(std::string_view text) {
  if (const auto* code = summary_regex()) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    // A negative result covers both no match and a matching error such as invalid UTF-8, so either
    // one falls through to the threshold test.
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), nullptr) >= 0)
      return true;
  }
  // A negative threshold makes every message count as a summary request, so choose_sub_agent then
  // sends every LongDoc to SummaryPlanner.
  return conf::config()->similarity_threshold < 0.0f;
}

// Maps the positions named in the message, counted from 1, to document ids in the order they are
// named. With ids {11, 22, 33}, "总结第一,第三" splits into two segments that give 1 and 3, so the
// result is {11, 33}. An empty result means that no usable position was found.
std::vector<std::int64_t> get_doc_id_index(std::string_view message, const std::vector<std::int64_t>& doc_ids) {
  TRACE_DEBUG(kPlannerTarget, "[get_doc_id_index] Processing message: {}", message);
  TRACE_DEBUG(kPlannerTarget, "[get_doc_id_index] Available doc_ids: {}", id_list(doc_ids));
  if (doc_ids.empty()) {
    TRACE_INFO(kPlannerTarget, "[get_doc_id_index] No documents available, returning empty result");
    return {};
  }
  const auto text = lower(message);
  // Tested on the whole message before it is split, so these words win over any numbers beside
  // them and the last id alone is returned.
  if (text.find("最后") != std::string::npos || text.find("倒数") != std::string::npos) {
    TRACE_INFO(kPlannerTarget, "[get_doc_id_index] Found keyword for last document");
    return {doc_ids.back()};
  }
  const auto segments = split_commas(text);
  std::vector<std::int64_t> selected;
  for (const auto& segment : segments) {
    TRACE_DEBUG(kPlannerTarget, "[get_doc_id_index] Processing segment: {}", segment);
    const auto replaced = numerals_to_digits(segment);
    TRACE_DEBUG(kPlannerTarget, "[get_doc_id_index] Processed segment: {}", replaced);
    const auto digits = numeric_chars(replaced);
    // Each segment gives at most one position, and text without any number is passed over.
    if (digits.empty()) continue;
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // numeric_chars also lets through characters such as "②", which from_chars cannot read.
    // Requiring the parse to reach the end drops such a segment, and a number too large for 64
    // bits is dropped by the error code.
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    TRACE_DEBUG(kPlannerTarget, "[get_doc_id_index] Parsed number: {}", number);
    // Position 0 and positions past the last document are logged and skipped, which leaves the
    // other segments' choices in place.
    if (number >= 1 && number <= static_cast<std::int64_t>(doc_ids.size())) {
      const auto id = doc_ids[static_cast<std::size_t>(number - 1)];
      TRACE_INFO(kPlannerTarget, "[get_doc_id_index] Adding doc_id {} for index {}", id, number);
      selected.push_back(id);
    } else {
      TRACE_WARN(kPlannerTarget, "[get_doc_id_index] Index {} out of range [1, {}]", number, doc_ids.size());
    }
  }
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  TRACE_INFO(kPlannerTarget, "[get_doc_id_index] Final selected doc_ids: {}", id_list(selected));
  return selected;
}

// Keeps the beginning and the end of a text that is over max tokens and puts "..." in place of the
// middle. A text within the limit is returned whole.
std::string cut_head_and_tail(std::string_view text, std::uint64_t max) {
  const auto len = utils::str::calculate_length(text);
  if (len <= max) return std::string(text);
  const auto n = utils::utf8::char_count(text);
  // Converts half the token budget to characters by the text's own average. With max 100, 400
  // tokens and 1000 characters, keep is 50 * 1000 / 400 = 125, so characters 0 to 124 and 875 to
  // 999 stay. len is above max here, so it cannot be zero, and head and tail cannot overlap.
  const auto keep = static_cast<std::size_t>(((max / 2) * n) / len);
  const auto head = utils::utf8::prefix(text, keep);
  // The tail starts at character n - keep.
  const auto tail_start = utils::utf8::prefix(text, n - keep).size();
  return std::string(head) + "\n...\n" + std::string(text.substr(tail_start));
}

SummaryPlanner::SummaryPlanner(std::string user_input, std::vector<std::int64_t> doc_ids)
    : user_input_(std::move(user_input)), doc_ids_(std::move(doc_ids)) {}

// Calls no model itself: its result is the task list. Without a database it ends with null and no
// error, as the tools could not read their documents either.
asio::awaitable<Result<TaskResult>> SummaryPlanner::run_inner(Ctx ctx) {
  if (!ctx->db) {
    TRACE_ERROR(kPlannerTarget, "[SummaryPlanner] No database connection available");
    co_return TaskResult::json(nullptr);
  }
  auto ids = get_doc_id_index(user_input_, doc_ids_);
  if (ids.empty()) {
    TRACE_DEBUG(kPlannerTarget, "[get_arvelle_params] No specific docs referenced, using all doc_ids");
    ids = doc_ids_;
  }
  tasks::ToolExtra extra;
  // Every tool gets the planner's run as its parent.
  extra.parent_id = run_id_;
  TaskList tools;
  // Ids {11, 33} give tool 0 "Summary Document 11" and tool 1 "Summary Document 33". Each
  // constructor receives its own copy of extra, so one tool's changes do not reach the next.
  for (std::size_t i = 0; i < ids.size(); ++i)
    tools.push_back(std::make_unique<tasks::SummaryTool>(static_cast<std::int32_t>(i),
                                                         "Summary Document " + std::to_string(ids[i]),
                                                         std::vector<std::int32_t>{}, ids[i], extra));
  co_return TaskResult{std::move(tools)};
}

SummaryAgent::SummaryAgent(std::string text, std::optional<std::int32_t> task_id, std::int64_t doc_id,
                           std::optional<Uuid> parent_id)
    : DescribedAgent(parent_id, task_id), text_(std::move(text)), doc_id_(doc_id) {}

asio::awaitable<Result<TaskResult>> SummaryAgent::run_inner(Ctx ctx) {
  // Trimmed first, so that blank space at the ends takes no share of the token budget or of the
  // kept head and tail.
  auto text = cut_head_and_tail(utils::utf8::trim(text_), conf::config()->llm_prompt_max_token);
  auto request = co_await ctx->build_request({}, std::string(kSummaryPrompt), std::move(text), std::nullopt,
                                             std::nullopt, false, false);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  co_return co_await ctx->on_agent_stream(std::move(*request), *this, std::nullopt);
}

}  // namespace arvelle::agents

namespace arvelle::tasks {

namespace asio = boost::asio;

// extra has been moved into the base by the time the body runs, so the names and the fresh run id
// are written to extra_, replacing whatever the caller had set there.
SummaryTool::SummaryTool(std::int32_t id, std::string action, std::vector<std::int32_t> deps, std::int64_t doc_id,
                         ToolExtra extra)
    : SilentToolTask(std::move(extra)), id_(id), deps_(std::move(deps)), doc_id_(doc_id) {
  extra_.action_name = std::move(action);
  extra_.run_id = new_run_id();
  extra_.name = "Summary";
}

// Reads the document on the blocking pool and hands its text to a SummaryAgent. No database or no
// such row gives a null result, while a failed query or a content value that cannot be read gives
// a DatabaseError.
asio::awaitable<Result<TaskResult>> SummaryTool::start(Ctx ctx) {
  if (!ctx->db) co_return TaskResult::json(nullptr);
  auto read = [db = *ctx->db, id = doc_id_]() {
    seaorm_db::pg::Params p;
    p.bind(id);
    return db.query("SELECT content FROM knowledge_documents WHERE id = $1 LIMIT 1", p);
  };
  auto found = co_await blocking::run(read);
  if (!found) co_return tl::unexpected(AgentError::of(AgentError::Kind::DatabaseError, found.error().display()));
  if (found->rows() == 0) co_return TaskResult::json(nullptr);
  auto content = found->row(0).get<std::string>(0);
  if (!content) co_return tl::unexpected(AgentError::of(AgentError::Kind::DatabaseError, content.error().display()));
  // The agent gets the tool's parent, which SummaryPlanner set to its own run, and not the tool's
  // run id, so its run is recorded directly under the planner.
  std::unique_ptr<Agent> agent =
      std::make_unique<agents::SummaryAgent>(std::move(*content), extra_.task_id, doc_id_, extra_.parent_id);
  co_return co_await ctx->run(std::move(agent));
}

}  // namespace arvelle::tasks
