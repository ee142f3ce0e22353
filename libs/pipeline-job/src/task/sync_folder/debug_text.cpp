#include <fmt/format.h>

#include "pipeline_job/task/sync_folder/profile.hpp"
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

}  // namespace pipeline_job::task::sync_folder
