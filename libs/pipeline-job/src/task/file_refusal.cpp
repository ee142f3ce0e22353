/*
 * Decides whether a file, or the text decoded from it, must be turned away, and gives the kind of
 * refusal with its reason; an empty result means no objection was found. Text is judged by its
 * stored size, a file first by what its zip members inflate to and then, for office types, by
 * whether it can be read.
 */
#include "pipeline_job/task/file_refusal.hpp"

#include <cctype>

#include "pipeline_job/task/stored_size.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "utils/office_kind.hpp"
#include "utils/zip_bound.hpp"

namespace pipeline_job::task::file_refusal {
namespace {

namespace kd = seaorm_db::protocol::knowledge_documents;
using seaorm_db::entities::DocumentType;

// CSV shares the Sheet type but is plain text, so it is left out; an unknown subtype is not an
// office document either.
bool office_document(const std::string& subtype) {
  auto type = kd::document_type(subtype);
  if (!type) return false;
  return *type == DocumentType::Doc || *type == DocumentType::Presentation ||
         (*type == DocumentType::Sheet && !kd::is_csv(subtype));
}

}  // namespace

bool is_office_text(const std::string& subtype) {
  return kd::is_text(subtype) || kd::is_markdown(subtype) || kd::is_csv(subtype);
}

std::optional<Refusal> of_text(const std::string& subtype, const utils::charset::DecodedText& text) {
  if (!text) return std::nullopt;
  if (auto why = stored_size::refusal_of_text(subtype, *text)) return Refusal{Refusal::Kind::TooLarge, std::move(*why)};
  return std::nullopt;
}

std::optional<Refusal> of_file(const std::filesystem::path& path, const std::string& subtype,
                               std::optional<std::string_view> bytes) {
  // A workbook's own reader bounds what it inflates; its members are read for their
  // checksums alone. Each member is inflated once for both checks.
  const bool workbook = kd::is_read_as_workbook(subtype);
  std::optional<utils::zip_bound::Reading> members;
  // Given bytes only replace the look at the file's start; the members are read from the path in
  // both cases, so the path must name the file even then.
  if (bytes ? utils::zip_bound::looks_like_zip_bytes(*bytes) : utils::zip_bound::looks_like_zip(path.string()))
    members = utils::zip_bound::read_members(path.string(),
                                             workbook ? utils::office::checksum_limits() : utils::zip_bound::Limits{});
  // Comes before the office check, so a zip of another subtype can be refused for its size too.
  if (!workbook && members && members->too_large)
    return Refusal{Refusal::Kind::TooLarge, utils::zip_bound::too_large_text()};
  if (!office_document(subtype)) return std::nullopt;
  auto unreadable = members ? utils::office::why_unreadable(path.string(), *members)
                            : utils::office::why_unreadable(path.string());
  if (!unreadable) return std::nullopt;
  // The cast matters because toupper is undefined for negative char values; front() relies on the
  // reason not being empty.
  unreadable->front() = static_cast<char>(std::toupper(static_cast<unsigned char>(unreadable->front())));
  return Refusal{Refusal::Kind::Unreadable, std::move(*unreadable)};
}

}  // namespace pipeline_job::task::file_refusal
