/*
 * Builds the one-line debug text of a knowledge base row, with nullable columns shown as Some(...)
 * or None.
 */
#include "seaorm_db/entities/knowledge_base.hpp"

#include <fmt/format.h>

namespace seaorm_db::entities::knowledge_base {

namespace {
std::string text(const std::string& s) { return debug_quote(s); }
// A present but empty text still prints as Some(...), so it stays distinct from None.
std::string text(const std::optional<std::string>& s) { return s ? "Some(" + debug_quote(*s) + ")" : "None"; }
std::string num(const std::optional<std::int64_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }
// Timestamps show their offset as +HH:MM, also when it is zero.
std::string when(const Timestamp& t) {
  auto s = t.to_rfc3339();
  // 2024-01-01T00:00:00Z becomes 2024-01-01T00:00:00+00:00; a text that does not end in Z passes
  // unchanged.
  if (!s.empty() && s.back() == 'Z') s.replace(s.size() - 1, 1, "+00:00");
  return s;
}
}  // namespace

std::string debug_text(const Model& m) {
  // Doubled braces print as single ones. Arguments match by position, so text and list must change
  // together.
  return fmt::format(
      "Model {{ id: {}, team_id: {}, parent_id: {}, name: {}, description: {}, is_active: {}, created_by_user_id: {}, "
      "created_at: {}, updated_at: {}, purpose: {}, root_id: {}, hash: {}, is_folder: {}, source_path: {} }}",
      m.id, m.team_id, num(m.parent_id), text(m.name), text(m.description), m.is_active, m.created_by_user_id,
      when(m.created_at), when(m.updated_at), diagnostic_name(m.purpose), num(m.root_id), text(m.hash), m.is_folder,
      text(m.source_path));
}

}  // namespace seaorm_db::entities::knowledge_base
