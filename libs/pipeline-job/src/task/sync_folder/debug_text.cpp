#include <fmt/format.h>

#include "debug_text.hpp"
#include "seaorm_db/error.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

std::string some(const std::optional<std::string>& v) {
  return v ? "Some(" + seaorm_db::debug_quote(*v) + ")" : "None";
}

}  // namespace

std::string FileProfile::debug_text(bool pretty) const {
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"name", seaorm_db::debug_quote(name)},
      {"source_path", seaorm_db::debug_quote(source_path)},
      {"is_dir", is_dir ? "true" : "false"},
      {"hash", some(hash)},
      {"knowledge_base_id", some(knowledge_base_id)},
      {"document_id", some(document_id)},
      {"status", status ? "Some(" + seaorm_db::entities::diagnostic_name(*status) + ")" : "None"},
  };
  std::string out = "FileProfile {";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (pretty) {
      out += fmt::format("\n    {}: {},", fields[i].first, fields[i].second);
    } else {
      out += fmt::format("{} {}: {}", i ? "," : "", fields[i].first, fields[i].second);
    }
  }
  out += pretty ? "\n}" : " }";
  return out;
}

std::string details_debug_text(const std::unordered_map<std::string, FileProfile>& details) {
  std::string out = "{";
  for (const auto& [key, record] : details) {
    std::string text = record.debug_text(true);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.insert(at + 1, "    ");
    }
    out += fmt::format("\n    {}: {},", seaorm_db::debug_quote(key), text);
  }
  out += details.empty() ? "}" : "\n}";
  return out;
}

std::string hierarchy_debug_text(const std::unordered_map<std::string, std::vector<std::string>>& hierarchy) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, children] : hierarchy) {
    out += fmt::format("{}{}: [", first ? "" : ", ", seaorm_db::debug_quote(key));
    for (std::size_t i = 0; i < children.size(); ++i) out += (i ? ", " : "") + seaorm_db::debug_quote(children[i]);
    out += "]";
    first = false;
  }
  return out + "}";
}

}  // namespace pipeline_job::task::sync_folder
