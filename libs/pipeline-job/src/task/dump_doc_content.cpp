#include <map>
#include <variant>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/stored_size.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/compression.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/query/knowledge/page.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace pipeline_job::task::parse_document {
namespace {

constexpr const char* kTarget = "pipeline_job::task::parse_document";

// A stored entry takes more room in the database's array than its JSON text does (every
// key, number and null has a header of its own).
constexpr std::size_t kMostStoredArrayBytes = stored_size::kMostJsonValueBytes;
constexpr const char* kProgramLimitExceeded = "54000";

std::string too_large(std::size_t entries, std::string_view cause) {
  return fmt::format(
      "The document is too large to store: its content tree of {} entries passes the database's limit of {} bytes "
      "for one JSON array ({}). Split the file into smaller files and add them again.",
      entries, kMostStoredArrayBytes, cause);
}

void clean_string(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080-U+009F are encoded C2 80 - C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  text = std::move(out);
}

// The node's page number from 1: "page_no" + 1 for a signed 64-bit integer, else 1;
// pages below 1 become 1.
std::int64_t page_of(const nlohmann::json& node) {
  if (!node.is_object()) return 1;
  auto it = node.find("page_no");
  if (it == node.end() || !it->is_number_integer()) return 1;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 1;
  const std::int64_t page_no = it->get<std::int64_t>();
  if (page_no >= INT64_MAX - 1 || page_no < 0) return page_no < 0 ? 1 : INT32_MAX;
  return page_no + 1;
}

}  // namespace

void clean_json_strings(nlohmann::json& value) {
  if (value.is_string()) {
    clean_string(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) clean_json_strings(item);
  }
}

namespace {

// What a content dump writes: the texts, the highest page, the metadata's JSON text and
// each page's entries. The entries are written as JSON text one at a time, so that a
// document of many entries costs its text, never a second tree of JSON values.
struct StoredContent {
  // What stands between two entries' texts in the document text: nothing for a document
  // tree; a line break between a sheet's rows, one row a line as its readers take them,
  // or the last cell of one row would run into the first cell of the next.
  std::string_view between_texts;
  std::string text;
  std::int64_t max_page_no = 0;
  std::map<std::int64_t, std::string> pages;  // entries joined with commas
  std::string metadata_json;
  std::size_t entries = 0;
  std::size_t tree_bytes = 0;  // the entries' JSON text

  void add(const nlohmann::json& node) {
    const std::int64_t page = page_of(node);
    std::string& list = pages[page];
    if (!list.empty()) list += ',';
    const std::size_t before = list.size();
    list += node.dump();
    ++entries;
    tree_bytes += list.size() - before;
    if (node.is_object())
      if (auto t = node.find("text"); t != node.end() && t->is_string()) {
        if (entries > 1) text += between_texts;
        text += t->get_ref<const std::string&>();
      }
    max_page_no = std::max(max_page_no, page);
  }
  // Whether the tree's text alone has passed what the database stores in one array: then
  // it can never be stored, and is said so before the database is sent hundreds of
  // megabytes to refuse.
  bool beyond_storage() const { return tree_bytes > kMostStoredArrayBytes; }
  std::string beyond_storage_error() const {
    return too_large(entries, fmt::format("its JSON text alone takes more than {} bytes", kMostStoredArrayBytes));
  }
  // {"<key>": {"tree": [<every page's entries, in page order>]}}, for a producer whose
  // pages follow its order of entries.
  void metadata_of_pages(const std::vector<std::string>& warnings) {
    std::size_t size = 64 + conf::config()->fendrel_resp_metadata_key.size();
    for (const auto& [page, list] : pages) size += list.size() + 1;
    metadata_json.clear();
    metadata_json.reserve(size);
    metadata_json += "{" + nlohmann::json(conf::config()->fendrel_resp_metadata_key).dump() + ":{\"tree\":[";
    bool first = true;
    for (const auto& [page, list] : pages) {
      if (list.empty()) continue;
      if (!first) metadata_json += ',';
      metadata_json += list;
      first = false;
    }
    metadata_json += ']';
    // Read back as the parse result's warnings, which the completed document says.
    if (!warnings.empty()) metadata_json += ",\"warnings\":" + nlohmann::json(warnings).dump();
    metadata_json += "}}";
  }
};

tl::expected<void, StepFailure> store(std::int64_t id, StoredContent content, std::string_view type_name) {
  using seaorm_db::query::knowledge::documents::DocumentsQuery;
  using seaorm_db::query::knowledge::page::DocPageQuery;
  TRACE_INFO(kTarget,
             "[pipeline-job] [dump_doc_content] Processed {} pages. doc_id: {}, max_page_no: {}, parse_type: {}",
             content.pages.size(), id, content.max_page_no, type_name);
  const auto token_count =
      static_cast<std::int32_t>(std::min<std::size_t>(utils::str::calculate_length(content.text), INT32_MAX));
  TRACE_DEBUG(kTarget, "[pipeline-job] [dump_doc_content] Updating document content. doc_id: {}, content_length: {}",
              id, token_count);
  // A document without any page has no page count (NULL rather than 0).
  const std::optional<std::int32_t> total_pages =
      content.max_page_no > 0 ? std::optional<std::int32_t>(
                                    static_cast<std::int32_t>(std::min<std::int64_t>(content.max_page_no, INT32_MAX)))
                              : std::nullopt;
  std::vector<std::pair<std::int32_t, std::string>> rows;
  for (auto& [page, list] : content.pages) {
    list.insert(list.begin(), '[');
    list.push_back(']');
    rows.emplace_back(static_cast<std::int32_t>(std::min<std::int64_t>(page, INT32_MAX)), std::move(list));
  }
  content.pages.clear();

  const auto& db = seaorm_db::get_db();
  auto stored = db.transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    auto fail = [](const seaorm_db::DataBaseErr& e) {
      return tl::unexpected(e.db() ? *e.db() : seaorm_db::DbErr::custom(e.display()));
    };
    // The whole parse result and its pages run to hundreds of kilobytes for a paper.
    if (auto r = seaorm_db::query::compress_with_lz4(tx); !r) return fail(r.error());
    if (auto r = DocumentsQuery::update_doc_content_with_metadata_text(tx, id, content.text, token_count, total_pages,
                                                                       std::move(content.metadata_json));
        !r)
      return fail(r.error());
    TRACE_INFO(kTarget, "[pipeline-job] [dump_doc_content] Updated document content. doc_id: {}, parse_type: {}", id,
               type_name);
    // A retried Create (after a failed chunk push) finds its own earlier pages: both
    // modes replace them.
    TRACE_DEBUG(kTarget, "[pipeline-job] [dump_doc_content] Deleting existing pages. doc_id: {}", id);
    if (auto r = DocPageQuery::delete_page_by_doc_id(tx, id); !r) return fail(r.error());
    TRACE_INFO(kTarget, "[pipeline-job] [dump_doc_content] Deleted existing pages. doc_id: {}", id);
    TRACE_DEBUG(kTarget, "[pipeline-job] [dump_doc_content] Inserting new pages. doc_id: {}", id);
    if (!rows.empty())
      if (auto r = DocPageQuery::insert_pages(tx, id, std::move(rows)); !r) return fail(r.error());
    return {};
  });
  if (!stored) {
    if (stored.error().sqlstate == kProgramLimitExceeded) return tl::unexpected(too_large(content.entries, stored.error().message));
    const seaorm_db::DataBaseErr error(stored.error());
    return tl::unexpected(StepFailure(error.display(), error.may_pass()));
  }
  TRACE_INFO(kTarget, "[pipeline-job] [dump_doc_content] Successfully completed content dump. doc_id: {}", id);
  return {};
}

void log_start(std::int64_t id, std::string_view type_name) {
  TRACE_INFO(kTarget, "[pipeline-job] [dump_doc_content] Starting content dump. doc_id: {}, parse_type: {}", id,
             type_name);
  TRACE_DEBUG(kTarget, "[pipeline-job] [dump_doc_content] Started database transaction. doc_id: {}", id);
}

}  // namespace

tl::expected<void, StepFailure> dump_doc_content(std::int64_t id, nlohmann::json& content,
                                                 DocumentParseType parse_type) {
  const auto type_name = to_string(parse_type);
  log_start(id, type_name);
  if (content.is_object()) {
    if (auto tree = content.find("tree"); tree != content.end() && tree->is_array())
      for (auto& node : *tree) clean_json_strings(node);
  }
  TRACE_DEBUG(kTarget, "[pipeline-job] [dump_doc_content] Processing page content. doc_id: {}", id);
  if (!content.is_object() || !content.contains("tree"))
    return tl::unexpected("Failed to get file content. Original JSON: " + content.dump());

  StoredContent stored;
  if (const auto& tree = content["tree"]; tree.is_array())
    for (const auto& node : tree) {
      stored.add(node);
      if (stored.beyond_storage()) return tl::unexpected(stored.beyond_storage_error());
    }
  stored.metadata_json =
      "{" + nlohmann::json(conf::config()->fendrel_resp_metadata_key).dump() + ":" + content.dump() + "}";
  return store(id, std::move(stored), type_name);
}

tl::expected<void, StepFailure> dump_doc_content(std::int64_t id, const parser::converter::SheetRows& content,
                                                 DocumentParseType parse_type) {
  const auto type_name = to_string(parse_type);
  log_start(id, type_name);
  TRACE_DEBUG(kTarget, "[pipeline-job] [dump_doc_content] Processing page content. doc_id: {}", id);
  StoredContent stored{.between_texts = "\n"};
  for (const auto& row : content.rows) {
    nlohmann::json node = parser::converter::to_json(content.to_entry(row));
    clean_json_strings(node);
    stored.add(node);
    if (stored.beyond_storage()) return tl::unexpected(stored.beyond_storage_error());
  }
  stored.metadata_of_pages(content.warnings);
  return store(id, std::move(stored), type_name);
}

tl::expected<void, StepFailure> dump_doc_content(std::int64_t id, parser::ParsedTree& content,
                                                 DocumentParseType parse_type) {
  return std::visit([&](auto& tree) { return dump_doc_content(id, tree, parse_type); }, content);
}

}  // namespace pipeline_job::task::parse_document
