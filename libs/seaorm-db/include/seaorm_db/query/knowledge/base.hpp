/*
 * Declares the stateless queries on knowledge base rows: listings, a look-up by hash, and the
 * deletions, renames and moves of a sync run. Each works on the connection it is given, except the
 * one overload that takes none, and reports failure as a DataBaseErr in its result.
 */
#pragma once
#include <string>
#include <vector>

#include "seaorm_db/entities/knowledge_base.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::base {

using KnowledgeBaseModel = entities::knowledge_base::Model;

struct KnowledgeBaseQuery {
  // On the shared connection (get_db), or on the one given.
  static Result<std::vector<KnowledgeBaseModel>> select_all_by_is_folder(bool is_folder);
  static Result<std::vector<KnowledgeBaseModel>> select_all_by_is_folder(const DatabaseConnection& db, bool is_folder);

  // Takes no root id, so unlike the hash-keyed changes the signature confines it to no tree: the
  // caller answers for the ids.
  static Result<void> delete_by_ids(const DatabaseConnection& db, const std::vector<std::int64_t>& ids);
  // Hash-keyed changes reach only the sync run's tree: the root itself and bases whose root it is.
  static Result<void> delete_by_hashes(const DatabaseConnection& db, std::int64_t root_id,
                                       const std::vector<std::string>& hashes);
  // The new name comes before the hash; both are strings, so swapped arguments still compile.
  // Success carries no count of rows changed.
  static Result<void> update_name_by_hash(const DatabaseConnection& db, std::int64_t root_id, const std::string& name,
                                          const std::string& hash);
  // `root_id` limits which rows can match, while `parent_id` is a new value to store.
  static Result<void> update_parent_id_and_source_path_by_hash(const DatabaseConnection& db, std::int64_t root_id,
                                                               std::int64_t parent_id, const std::string& source_path,
                                                               const std::string& hash);
  // Scoped by user, not by root. The result has no empty success, unlike an optional.
  static Result<KnowledgeBaseModel> select_by_hash_and_user_id(const DatabaseConnection& db, const std::string& hash,
                                                               std::int64_t user_id);
  // Oldest first, ties broken by id.
  static Result<std::vector<KnowledgeBaseModel>> select_by_root_id(const DatabaseConnection& db,
                                                                   std::int64_t knowledge_base_id,
                                                                   std::uint64_t page_size, std::uint64_t page);
};

}  // namespace seaorm_db::query::knowledge::base
