/*
 * Decides what a caller may do with knowledge documents. access_caller packs the user and the
 * full-access flags for queries that apply the rule themselves, while check_document_permission
 * answers for a given list of ids. Both take the administrator flag and the configured mode into
 * account, so the two paths agree on who has full access.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "documents.hpp"
#include "seaorm_db/query/permission.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"

namespace server::routers::knowledge_documents {
namespace {
constexpr const char* kTarget = "server::routers::knowledge_documents";
namespace pq = seaorm_db::query::permission;
}  // namespace

// The fields are filled by position: user id, administrator, local mode. The last two are both
// bool, so swapping them would still compile.
pq::Caller access_caller(const AuthenticatedUser& user) {
  return pq::Caller{user.user_id, user.system_admin, conf::config()->mode == conf::Mode::Local};
}

tl::expected<Permission, RespError> check_document_permission(const seaorm_db::DatabaseConnection& db,
                                                              const AuthenticatedUser& user,
                                                              const std::vector<std::string>& doc_ids) {
  // Quoted copies for the log line only; the checks below work on the ids as received.
  std::vector<std::string> quoted;
  for (const auto& id : doc_ids) quoted.push_back(utils::debug_text::quote(id));
  TRACE_INFO(kTarget, "[check_permission] Starting permission check. user_id: {}, doc_ids: [{}]", user.user_id,
             fmt::join(quoted, ", "));
  const bool full = user.system_admin || conf::config()->mode == conf::Mode::Local;
  // Returns before the ids are parsed, so a caller with full access gets ReadWrite even for text
  // that is no number. A route that needs a numeric id has to parse it itself, as the page route
  // does.
  if (full) {
    TRACE_INFO(kTarget, "[check_permission] User is system admin, granting full access. user_id: {}", user.user_id);
    return Permission::ReadWrite;
  }
  std::vector<std::int64_t> ids;
  for (const auto& text : doc_ids) {
    auto id = conf::parse::signed_number(text);
    // A list naming something that is no document id grants nothing.
    if (!id) return Permission::None;
    ids.push_back(*id);
  }
  TRACE_DEBUG(kTarget, "[check_permission] Getting database connection");
  TRACE_DEBUG(kTarget, "[check_permission] Fetching document-user pairs from database");
  using Standing = pq::PermissionQuery::DocumentStanding;
  // Only logs how a document's standing was judged and returns nothing, so it has no say in the
  // decision. An owner returns early, which keeps the team messages out of the log for that
  // document.
  auto judged = [&user](const Standing& standing) {
    if (standing.owner) {
      TRACE_DEBUG(kTarget, "[check_permission] User is document owner. user_id: {}, doc_creator: {}", user.user_id,
                  standing.creator);
      return;
    }
    TRACE_DEBUG(kTarget, "[check_permission] Checking shared team permissions");
    if (standing.team == Standing::Team::Manager) {
      TRACE_DEBUG(kTarget, "[check_permission] User is team manager. user_id: {}", user.user_id);
    } else if (standing.team == Standing::Team::Collaborator) {
      TRACE_DEBUG(kTarget, "[check_permission] User is collaborator. user_id: {}", user.user_id);
    }
  };
  // Both flags are false because full access was already handled above; the ids are judged by
  // ownership and team alone.
  auto decided =
      pq::PermissionQuery::documents_permission(db, pq::Caller{user.user_id, false, false}, ids, judged);
  if (!decided) return tl::unexpected(RespError(http::status::internal_server_error, decided.error().display()));
  // Maps the query layer's permission to the server's own type. Whatever is neither ReadWrite nor
  // ReadOnly becomes None, so an unexpected value denies.
  const Permission result = *decided == pq::Permission::ReadWrite  ? Permission::ReadWrite
                            : *decided == pq::Permission::ReadOnly ? Permission::ReadOnly
                                                                   : Permission::None;
  TRACE_INFO(kTarget, "[check_permission] Permission check complete. user_id: {}, permission: {}", user.user_id,
             constant::debug_text(result));
  return result;
}

}  // namespace server::routers::knowledge_documents
