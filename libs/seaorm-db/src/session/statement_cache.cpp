/*
 * Decides for each statement text whether to run it as it stands, prepare it, or run it under a
 * name it already has. Entries are listed with the latest used first and found through a map by
 * text. Names that fall out of use gather in evicted_ until take_evicted hands them over.
 */
#include "statement_cache.hpp"

#include <utility>

namespace seaorm_db::session {

StatementCache::Plan StatementCache::plan(const std::string& sql, bool came_before) {
  if (auto found = by_text_.find(sql); found != by_text_.end()) {
    auto entry = found->second;
    recent_.splice(recent_.begin(), recent_, entry);
    // An entry without a name was only noted before, so this use prepares it.
    if (!entry->name.empty()) return {Step::RunPrepared, entry->name};
    entry->name = new_name();
    return {Step::Prepare, entry->name};
  }
  if (recent_.size() >= capacity_) {
    Entry& oldest = recent_.back();
    if (!oldest.name.empty()) evicted_.push_back(std::move(oldest.name));
    // Reads the text inside the oldest entry, so it has to come before pop_back destroys that
    // entry.
    by_text_.erase(oldest.sql);
    recent_.pop_back();
  }
  recent_.push_front(Entry{sql, {}});
  by_text_.emplace(recent_.front().sql, recent_.begin());
  if (!came_before) return {Step::RunAsItStands, {}};
  recent_.front().name = new_name();
  return {Step::Prepare, recent_.front().name};
}

std::string StatementCache::new_name() { return "velmora_" + std::to_string(next_name_++); }

void StatementCache::forget(const std::string& sql, bool maybe_on_server) {
  auto found = by_text_.find(sql);
  if (found == by_text_.end() || found->second->name.empty()) return;
  // The entry stays with an empty name, so the next plan for this text prepares it again under a
  // new one.
  auto name = std::exchange(found->second->name, {});
  if (maybe_on_server) evicted_.push_back(std::move(name));
}

void StatementCache::restart(std::uint64_t generation) {
  recent_.clear();
  by_text_.clear();
  evicted_.clear();
  generation_ = generation;
  distrusted_ = false;
}

std::vector<std::string> StatementCache::take_evicted() { return std::exchange(evicted_, {}); }

}  // namespace seaorm_db::session
