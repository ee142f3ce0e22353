#pragma once
// Who may read or change a knowledge base or a document: the caller's own standing, never
// a co-member's. Full access for a system administrator (or a single-user local desktop);
// otherwise the row's creator may change it; else the caller's own active roles in the
// team owning the row decide (TeamManager or SystemAdministrator: change; Collaborator: read).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::permission {

enum class Permission { None, ReadOnly, ReadWrite };

struct Caller {
  std::int64_t user_id = 0;
  bool system_admin = false;
  bool full_access = false;  // single-user local mode
};

inline bool readable(Permission p) { return p != Permission::None; }

// What a vector search may return to a caller: every point, or the caller's own points
// and those of the teams in which the caller holds an active role.
struct SearchScope {
  bool everything = false;
  std::int64_t user_id = 0;
  std::vector<std::int64_t> team_ids;  // ascending
  friend bool operator==(const SearchScope&, const SearchScope&) = default;
};

// The documents a caller may read (documents_permission ReadOnly or better), as SQL for
// listings: the caller's own documents, and those of the knowledge bases whose team the
// caller holds an active role in. Kept as two branches so each can be read by an index.
struct ReadableDocuments {
  bool everything = false;
  std::int64_t user_id = 0;
  std::vector<std::int64_t> team_base_ids;  // ascending

  // A condition over knowledge_documents aliased `d`, its values bound into `p`.
  std::string condition(pg::Params& p) const;
  // The two branches, disjoint: through a team, and the caller's own outside those teams.
  std::string team_branch(pg::Params& p) const;
  std::string own_branch(pg::Params& p) const;
};

struct PermissionQuery {
  // A missing row gives None.
  static Result<Permission> document_permission(const DatabaseConnection& db, const Caller& caller,
                                                std::int64_t document_id);
  // How one document of a list was judged, for the caller's log: its creator, and when the
  // caller did not create it, the caller's standing in the document's team.
  struct DocumentStanding {
    enum class Team { Manager, Collaborator, Nothing };
    std::int64_t creator = 0;
    bool owner = false;
    Team team = Team::Nothing;
  };
  // The weakest permission over the documents of the list that exist; None when none does.
  // One statement for the whole list; `judged` is told each document found, in the order
  // the rows arrive.
  static Result<Permission> documents_permission(
      const DatabaseConnection& db, const Caller& caller, const std::vector<std::int64_t>& document_ids,
      const std::function<void(const DocumentStanding&)>& judged = {});
  static Result<Permission> knowledge_base_permission(const DatabaseConnection& db, const Caller& caller,
                                                      std::int64_t knowledge_base_id);
  // A note: its creator, else the caller's roles in the note's team.
  static Result<Permission> note_permission(const DatabaseConnection& db, const Caller& caller, std::int64_t note_id);
  // A note mapping has no creator: the caller's roles in its team decide.
  static Result<Permission> note_mapping_permission(const DatabaseConnection& db, const Caller& caller,
                                                    std::int64_t mapping_id);
  // Membership alone: the caller's roles in the team.
  static Result<Permission> team_permission(const DatabaseConnection& db, const Caller& caller, std::int64_t team_id);
  static Result<SearchScope> search_scope(const DatabaseConnection& db, const Caller& caller);
  static Result<ReadableDocuments> readable_documents(const DatabaseConnection& db, const Caller& caller);
};

}  // namespace seaorm_db::query::permission
