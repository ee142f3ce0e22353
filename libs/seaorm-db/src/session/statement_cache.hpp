#pragma once
// The statements one session has prepared on its server, by their text. A text is
// prepared the second time it comes, here or on another session of the pool: one built
// for a single call (a batch of a size seen once) is not kept on the server. The
// least recently used text leaves first; names are never given twice, so a statement
// the server could not drop (inside a failed transaction) never meets a new one.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace seaorm_db::session {

class StatementCache {
 public:
  enum class Step { RunAsItStands, Prepare, RunPrepared };
  struct Plan {
    Step step;
    std::string name;  // for Prepare and RunPrepared
  };

  explicit StatementCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // How to run `sql` now; the text counts as the most recently used afterwards.
  // `came_before`: another session has run it.
  Plan plan(const std::string& sql, bool came_before);
  // The text's statement is to be prepared anew when it comes again; one the server may
  // still hold goes to the names to drop.
  void forget(const std::string& sql, bool maybe_on_server);
  // Names of prepared statements pushed out since the last call, for the server to drop.
  std::vector<std::string> take_evicted();

  // Whether the statements were prepared against the schema of `generation`.
  bool prepared_in(std::uint64_t generation) const { return generation_ == generation; }
  // The server has dropped every statement; what comes next is prepared in `generation`.
  void restart(std::uint64_t generation);
  // A statement met a schema changed from elsewhere: all are to be dropped.
  void distrust() { distrusted_ = true; }
  bool distrusted() const { return distrusted_; }

 private:
  std::string new_name();
  struct Entry {
    std::string sql;
    std::string name;  // empty: seen once, not prepared
  };
  std::size_t capacity_;
  std::uint64_t next_name_ = 0;
  std::list<Entry> recent_;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_;
  std::vector<std::string> evicted_;
  std::uint64_t generation_ = 0;
  bool distrusted_ = false;
};

}  // namespace seaorm_db::session
