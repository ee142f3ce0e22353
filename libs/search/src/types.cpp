/*
 * Turns a knowledge-base hit into its outward forms (JSON, debug text, a validation prompt) and
 * reads the full content behind it. purpose() reduces a hit's list of purpose strings to a single
 * DocumentPurpose, and that choice decides whether get_doc_content reads the notes or the
 * knowledge_documents table. Scores are written through f32_text, which f32_json builds on, so the
 * digits are those of the float and not of its wider double.
 */
#include "search/types.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "blocking/pool.hpp"
#include "seaorm_db/pg/value.hpp"
#include "search/utils.hpp"
#include "utils/debug_text.hpp"
#include "utils/time.hpp"

namespace search {

namespace {

template <class T>
std::string optional_debug(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (std::is_same_v<T, std::string>) return "Some(" + ::utils::debug_text::quote(*v) + ")";
  else return "Some(" + std::to_string(*v) + ")";
}

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  // Past this check s[max_bytes] is a valid index, which the loop reads first. Stepping back over
  // continuation bytes drops a character that would be cut: with two three-byte characters and
  // max_bytes 4, s[4] is a continuation byte and s[3] a lead byte, so end stops at 3.
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string f32_text(float value) {
  // Fixed notation without a precision gives the shortest digits that read back as the same float,
  // so 0.1f becomes 0.1. Even tiny values with a long run of zeros stay below 64 characters, so
  // r.ec is not consulted.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

nlohmann::ordered_json f32_json(float value) {
  // JSON has no NaN or infinity, so those become null; debug() prints them as words through
  // f32_text.
  if (!std::isfinite(value)) return nullptr;
  // The shortest float text read as a double prints back as the same digits.
  return std::stod(f32_text(value));
}

nlohmann::ordered_json KBSearchResult::to_json() const {
  nlohmann::ordered_json j;
  j["score"] = f32_json(score);
  j["text"] = text;
  j["document_id"] = optional_json(document_id);
  j["chunk_index"] = optional_json(chunk_index);
  j["file_name"] = optional_json(file_name);
  j["section_name"] = optional_json(section_name);
  j["purpose"] = purpose;
  j["uuid"] = optional_json(uuid);
  return j;
}

std::string KBSearchResult::debug() const {
  std::string purposes;
  for (const auto& p : purpose) purposes += (purposes.empty() ? "" : ", ") + ::utils::debug_text::quote(p);
  return fmt::format(
      "KBSearchResult {{ score: {}, text: {}, document_id: {}, chunk_index: {}, file_name: {}, section_name: {}, "
      "purpose: [{}], uuid: {} }}",
      f32_text(score), ::utils::debug_text::quote(text), optional_debug(document_id), optional_debug(chunk_index),
      optional_debug(file_name), optional_debug(section_name), purposes, optional_debug(uuid));
}

// The order of kPriority decides, not the order in hit.purpose: a hit tagged summarization and
// note is a Note. No tag, or only unlisted ones, gives GeneralQa.
DocumentPurpose purpose(const KBSearchResult& hit) {
  static constexpr std::pair<std::string_view, DocumentPurpose> kPriority[] = {
      {"knowledge_qa", DocumentPurpose::KnowledgeQa},    {"note", DocumentPurpose::Note},
      {"general_qa", DocumentPurpose::GeneralQa},        {"long_doc_qa", DocumentPurpose::LongDocQa},
      {"summarization", DocumentPurpose::Summarization}, {"analysis", DocumentPurpose::Analysis}};
  for (const auto& [name, value] : kPriority)
    if (std::find(hit.purpose.begin(), hit.purpose.end(), name) != hit.purpose.end()) return value;
  return DocumentPurpose::GeneralQa;
}

std::string KBSearchResult::render(std::string_view user_query, std::string_view criteria,
                                   std::string_view content) const {
  auto sentence = utils::find_first_sentence(content);
  // Without a sentence end the title falls back to at most 30 bytes, which is ten characters of
  // three-byte text.
  std::string_view title = sentence ? *sentence : utf8_prefix(content, 30);
  std::string out;
  out += "\nCurrent time: ";
  out += ::utils::time::normal_time();
  out += "\nOriginal user query: ";
  out += user_query;
  out += "\n\nValidation criteria:\n";
  out += criteria;
  out += "\n\nPaper information to be validated:\n<paper_info>\n    <title>";
  out += title;
  out += "</title>\n    <author>Unknown</author>\n    <published_time>Unknown</published_time>\n    <source_url>";
  out += file_name ? *file_name : std::string("Unknown");
  out += "</source_url>\n    <abstract>";
  out += content;
  out += "</abstract>\n</paper_info>\n";
  return out;
}

Result<DocumentInfo> get_doc_content(const KBSearchResult& hit, const seaorm_db::DatabaseConnection& db) {
  if (!hit.document_id) return tl::unexpected(general_error("not found document id"));
  const std::int64_t id = *hit.document_id;
  const DocumentPurpose p = purpose(hit);
  const bool note = p == DocumentPurpose::Note;
  // Only the chosen branch below runs, so params holds exactly one id and its placeholder matches
  // the sql.
  seaorm_db::pg::Params params;
  const std::string sql = note ? "SELECT content FROM notes WHERE id = " + params.add(id) + " LIMIT 1"
                               : "SELECT content, source_path FROM knowledge_documents WHERE id = " + params.add(id) +
                                     " AND is_active LIMIT 1";
  const std::string context =
      (note ? "found note content error for note_id " : "found document content error for doc_id ") +
      std::to_string(id);
  auto r = db.query(sql, params);
  if (!r) return tl::unexpected(with_cause(context, r.error().display()));
  // A document that exists but is not active ends here too, as its query filters on is_active; the
  // notes query has no such filter.
  if (r->rows() == 0)
    return tl::unexpected(
        general_error("Can not found document " + std::to_string(id) + " " + seaorm_db::entities::diagnostic_name(p)));
  auto content = r->row(0).get<std::string>("content");
  if (!content) return tl::unexpected(with_cause(context, content.error().display()));
  DocumentInfo info{std::move(*content), "Unknown"};
  if (!note) {
    auto source = r->row(0).get<std::string>("source_path");
    if (!source) return tl::unexpected(with_cause(context, source.error().display()));
    info.source_path = std::move(*source);
  }
  return info;
}

boost::asio::awaitable<Result<DocumentInfo>> get_doc_content_async(KBSearchResult hit,
                                                                   seaorm_db::DatabaseConnection db) {
  // Capturing by reference works because hit and db are by-value parameters kept in the coroutine
  // frame, which stays suspended until the read ends.
  auto read = [&] { return get_doc_content(hit, db); };
  co_return co_await blocking::run(read);
}

}  // namespace search
