/*
 * Works out what a caller may do with documents, knowledge bases, notes, note mappings and teams.
 * Callers flagged as system administrator or full access skip the queries. For a single item, a
 * query fetches its creator and the caller's active roles in the owning team, and decide turns
 * them into a permission. The check on a list of documents ranks the roles in SQL and returns the
 * lowest result. For listings, search_scope and readable_documents collect what the caller can
 * reach, and ReadableDocuments renders that as SQL conditions on a documents table aliased d.
 */
#include "seaorm_db/query/permission.hpp"

#include <algorithm>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"

namespace seaorm_db::query::permission {

namespace {

using entities::Role;

// Teams in which the caller ($n) holds an active role: each of the three roles grants
// reading at least, which is what documents_permission ranks as 1 or 2.
std::string role_teams(const std::string& user) {
  // The argument is spliced in as SQL text, so it has to be a placeholder from p.add and not a raw
  // value. The cardinality test leaves out members without a role, whom decide refuses as well.
  return "SELECT team_id FROM team_users WHERE user_id = " + user + " AND is_active AND cardinality(roles) > 0";
}

// Collects the first column in the order the query gives. One value that cannot be read fails the
// whole call, so a caller never works with a shortened list.
Result<std::vector<std::int64_t>> first_column_ids(const DatabaseConnection& db, const std::string& sql,
                                                   const pg::Params& p) {
  auto r = wrapped_then_logged(db.read(sql, p));
  if (!r) return tl::unexpected(r.error());
  std::vector<std::int64_t> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto id = r->row(i).get<std::int64_t>(0);
    if (!id) return log_err(Result<std::vector<std::int64_t>>(tl::unexpected(DataBaseErr(id.error()))));
    out.push_back(*id);
  }
  return out;
}

// One row: the creator and the caller's roles in the owning team (NULL when not a member).
Result<Permission> decide(const DatabaseConnection& db, const Caller& caller, const std::string& sql, std::int64_t id) {
  // Decided before the query, so such a caller gets ReadWrite even for an id that does not exist.
  if (caller.system_admin || caller.full_access) return Permission::ReadWrite;
  pg::Params p;
  // The order is a contract with the SQL passed in: $1 is the item, $2 the user.
  p.bind(id).bind(caller.user_id);
  auto r = wrapped_then_logged(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  // An item that does not exist gets the same answer as one the caller has no rights to.
  if (r->rows() == 0) return Permission::None;
  auto creator = r->row(0).get<std::int64_t>("created_by_user_id");
  auto roles = r->row(0).get<std::optional<std::vector<Role>>>("roles");
  if (!creator) return log_err(Result<Permission>(tl::unexpected(DataBaseErr(creator.error()))));
  if (!roles) return log_err(Result<Permission>(tl::unexpected(DataBaseErr(roles.error()))));
  // Tested before the roles, so a creator keeps ReadWrite without being a member of the team.
  if (*creator == caller.user_id) return Permission::ReadWrite;
  if (!*roles) return Permission::None;
  // Dereferences the roles, so it has to stay below the NULL test.
  auto has = [&](Role x) { return std::find((*roles)->begin(), (*roles)->end(), x) != (*roles)->end(); };
  // The strongest role wins, whatever the order in the array: {Collaborator, TeamManager} gives
  // ReadWrite.
  if (has(Role::SystemAdministrator) || has(Role::TeamManager)) return Permission::ReadWrite;
  if (has(Role::Collaborator)) return Permission::ReadOnly;
  return Permission::None;
}

}  // namespace

Result<Permission> PermissionQuery::document_permission(const DatabaseConnection& db, const Caller& caller,
                                                        std::int64_t document_id) {
  // The left join keeps the document's row when the caller is not in the team, so the creator can
  // still be recognised. For the same reason is_active belongs to the join condition: in the WHERE
  // clause it would remove the row of a creator who has no active membership.
  return decide(db, caller,
                "SELECT d.created_by_user_id, tu.roles::text[] AS roles FROM knowledge_documents d "
                "JOIN knowledge_base kb ON kb.id = d.knowledge_base_id "
                "LEFT JOIN team_users tu ON tu.team_id = kb.team_id AND tu.user_id = $2 AND tu.is_active "
                "WHERE d.id = $1",
                document_id);
}

// Gives the permission that holds for all the documents found. A repeated id is judged once, since
// ANY matches a row only once, and an id without a document takes no part.
Result<Permission> PermissionQuery::documents_permission(const DatabaseConnection& db, const Caller& caller,
                                                         const std::vector<std::int64_t>& document_ids,
                                                         const std::function<void(const DocumentStanding&)>& judged) {
  // The callback is not called on this path, as no document is looked up.
  if (caller.system_admin || caller.full_access) return Permission::ReadWrite;
  pg::Params p;
  // For a caller outside the team tu.roles is NULL, so neither WHEN holds and the CASE falls
  // through to 0.
  p.bind(document_ids).bind(caller.user_id);
  // Per document: its creator and the caller's standing in its team (2 managing role,
  // 1 collaborator, 0 nothing); the list gets the least.
  auto r = wrapped_then_logged(
      db.query("SELECT d.created_by_user_id, CASE "
               "WHEN tu.roles && ARRAY['TeamManager', 'SystemAdministrator']::role[] THEN 2 "
               "WHEN tu.roles && ARRAY['Collaborator']::role[] THEN 1 ELSE 0 END AS team_rank "
               "FROM knowledge_documents d JOIN knowledge_base kb ON kb.id = d.knowledge_base_id "
               "LEFT JOIN team_users tu ON tu.team_id = kb.team_id AND tu.user_id = $2 AND tu.is_active "
               "WHERE d.id = ANY($1::bigint[])",
               p));
  if (!r) return tl::unexpected(r.error());
  if (r->rows() == 0) return Permission::None;
  // Starts at the top and only goes down: a document ranked 2 and one ranked 1, neither created by
  // the caller, give ReadWrite and then ReadOnly, so ReadOnly is returned.
  Permission least = Permission::ReadWrite;
  for (int i = 0; i < r->rows(); ++i) {
    auto creator = r->row(i).get<std::int64_t>("created_by_user_id");
    auto rank = r->row(i).get<std::int32_t>("team_rank");
    if (!creator) return log_err(Result<Permission>(tl::unexpected(DataBaseErr(creator.error()))));
    if (!rank) return log_err(Result<Permission>(tl::unexpected(DataBaseErr(rank.error()))));
    DocumentStanding standing{*creator, *creator == caller.user_id,
                              *rank == 2   ? DocumentStanding::Team::Manager
                              : *rank == 1 ? DocumentStanding::Team::Collaborator
                                           : DocumentStanding::Team::Nothing};
    if (judged) judged(standing);
    // The same ladder as in decide, and the two must stay in step. Ownership outweighs the rank: a
    // creator with rank 0 still gets ReadWrite.
    const Permission one = standing.owner || standing.team == DocumentStanding::Team::Manager ? Permission::ReadWrite
                           : standing.team == DocumentStanding::Team::Collaborator            ? Permission::ReadOnly
                                                                                              : Permission::None;
    // Compares the enum's numbers, so Permission has to rank None below ReadOnly and ReadOnly
    // below ReadWrite.
    if (static_cast<int>(one) < static_cast<int>(least)) least = one;
  }
  return least;
}

Result<Permission> PermissionQuery::knowledge_base_permission(const DatabaseConnection& db, const Caller& caller,
                                                              std::int64_t knowledge_base_id) {
  return decide(db, caller,
                "SELECT kb.created_by_user_id, tu.roles::text[] AS roles FROM knowledge_base kb "
                "LEFT JOIN team_users tu ON tu.team_id = kb.team_id AND tu.user_id = $2 AND tu.is_active "
                "WHERE kb.id = $1",
                knowledge_base_id);
}

Result<Permission> PermissionQuery::note_permission(const DatabaseConnection& db, const Caller& caller,
                                                    std::int64_t note_id) {
  // A note names its team itself, so no knowledge base is joined.
  return decide(db, caller,
                "SELECT n.created_by_user_id, tu.roles::text[] AS roles FROM notes n "
                "LEFT JOIN team_users tu ON tu.team_id = n.team_id AND tu.user_id = $2 AND tu.is_active "
                "WHERE n.id = $1",
                note_id);
}

// No user id is 0, so the creator test never grants anything here.
Result<Permission> PermissionQuery::note_mapping_permission(const DatabaseConnection& db, const Caller& caller,
                                                            std::int64_t mapping_id) {
  return decide(db, caller,
                "SELECT 0::bigint AS created_by_user_id, tu.roles::text[] AS roles FROM note_mapping m "
                "LEFT JOIN team_users tu ON tu.team_id = m.team_id AND tu.user_id = $2 AND tu.is_active "
                "WHERE m.id = $1",
                mapping_id);
}

Result<Permission> PermissionQuery::team_permission(const DatabaseConnection& db, const Caller& caller,
                                                    std::int64_t team_id) {
  // The constant 0 takes the creator's place, which leaves the decision to the caller's roles in
  // the team.
  return decide(db, caller,
                "SELECT 0::bigint AS created_by_user_id, tu.roles::text[] AS roles FROM teams t "
                "LEFT JOIN team_users tu ON tu.team_id = t.id AND tu.user_id = $2 AND tu.is_active "
                "WHERE t.id = $1",
                team_id);
}

Result<SearchScope> PermissionQuery::search_scope(const DatabaseConnection& db, const Caller& caller) {
  SearchScope scope;
  scope.user_id = caller.user_id;
  // Here the flag stands in for the team list, which is not filled, so it has to be tested before
  // team_ids is used.
  if (caller.system_admin || caller.full_access) {
    scope.everything = true;
    return scope;
  }
  pg::Params p;
  // The parameters are passed by reference, so the user id bound while the SQL argument is built
  // is there when the query runs.
  auto ids = first_column_ids(db, role_teams(p.add(caller.user_id)) + " ORDER BY team_id", p);
  if (!ids) return tl::unexpected(ids.error());
  scope.team_ids = std::move(*ids);
  return scope;
}

Result<ReadableDocuments> PermissionQuery::readable_documents(const DatabaseConnection& db, const Caller& caller) {
  ReadableDocuments readable;
  readable.user_id = caller.user_id;
  if (caller.system_admin || caller.full_access) {
    readable.everything = true;
    return readable;
  }
  pg::Params p;
  // Team access is kept as knowledge base ids, not document ids; documents the caller created in
  // other bases are matched by user_id in the conditions below.
  auto ids = first_column_ids(
      db, "SELECT id FROM knowledge_base WHERE team_id IN (" + role_teams(p.add(caller.user_id)) + ") ORDER BY id", p);
  if (!ids) return tl::unexpected(ids.error());
  readable.team_base_ids = std::move(*ids);
  return readable;
}

// Does not look at the everything flag, and neither does own_branch; only condition does.
std::string ReadableDocuments::team_branch(pg::Params& p) const {
  return "d.knowledge_base_id = ANY(" + p.add(team_base_ids) + ")";
}

// Leaves out what team_branch already matches, so the results of the two can be put together
// without duplicates. With base 4 in the list, the caller's own document in base 4 belongs to
// team_branch alone and one in base 9 to this branch alone.
std::string ReadableDocuments::own_branch(pg::Params& p) const {
  return "(d.created_by_user_id = " + p.add(user_id) + " AND NOT d.knowledge_base_id = ANY(" + p.add(team_base_ids) +
         "))";
}

// Both branches as one filter, where a document that meets both still gives one row. The outer
// parentheses keep the OR together when the text is combined with AND.
std::string ReadableDocuments::condition(pg::Params& p) const {
  if (everything) return "TRUE";
  return "(" + team_branch(p) + " OR d.created_by_user_id = " + p.add(user_id) + ")";
}

}  // namespace seaorm_db::query::permission
