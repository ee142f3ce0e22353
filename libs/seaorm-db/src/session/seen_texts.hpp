#pragma once
// The statement texts the sessions of one pool have run. A text built for a single call
// (a batch of a size seen once) runs as it stands; one that has come before, on any
// session, is prepared where it comes next, in the round trip that runs it.
#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace seaorm_db::session {

class SeenTexts {
 public:
  // Whether `sql` came before; from now on it has.
  bool note(std::string_view sql);

 private:
  std::mutex mu_;
  std::unordered_set<std::size_t> hashes_;  // a collision only prepares a text early
};

}  // namespace seaorm_db::session
