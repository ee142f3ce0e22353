#pragma once
// The routes of the note group, one module each, and what they share: the caller's
// standing for access decisions and the re-indexing of one note.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/permission.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"

namespace server::routers::note {

struct Route {
  Operation operation;
  Handler handler;
};

namespace new_ {
Route route();
}  // namespace new_
namespace get {
Route route();
}  // namespace get
namespace update {
Route route();
}  // namespace update
namespace delete_ {
Route route();
}  // namespace delete_
namespace mapping_new {
Route route();
}  // namespace mapping_new
namespace mapping_notes {
Route route();
}  // namespace mapping_notes
namespace mapping_tags {
Route route();
}  // namespace mapping_tags
namespace collection {
Route route();
}  // namespace collection

// The caller as access decisions see it (the local desktop sees everything).
seaorm_db::query::permission::Caller permission_caller(const AuthenticatedUser& user);

struct NoteIndexTarget {
  std::int64_t note_id = 0;
  std::int64_t team_id = 0;
  std::int64_t user_id = 0;
  std::int64_t knowledge_base_id = 0;
};

// Holds one note's indexing for its lifetime. Re-entrant on one thread, so a handler can
// hold it across its row write and the indexing that follows: the row and the points of
// concurrent writers then always end on the same version.
class NoteLock {
 public:
  explicit NoteLock(std::int64_t note_id);
  ~NoteLock();
  NoteLock(const NoteLock&) = delete;
  NoteLock& operator=(const NoteLock&) = delete;

 private:
  std::int64_t note_id_;
  std::shared_ptr<std::recursive_mutex> lock_;
};

// Replaces the note's chunk rows and vector points with those of `content`. Blocking;
// indexings of one note run one after the other. Absent content changes nothing; empty
// content (or content that splits into no chunk) removes the rows and points. New
// points are written before the old ones go, so a failure leaves the earlier version.
tl::expected<void, std::string> save_into_vector_db(const seaorm_db::DatabaseConnection& db,
                                                    const NoteIndexTarget& target,
                                                    const std::optional<std::string>& title,
                                                    const std::optional<std::string>& content);

// Removes the note's points (and nothing of any document). Blocking.
tl::expected<void, std::string> delete_note_points(const NoteIndexTarget& target);

}  // namespace server::routers::note
