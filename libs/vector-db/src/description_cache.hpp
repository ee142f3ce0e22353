#pragma once
// Collection descriptions kept for the process, per server address and collection name.
// A change counter guards against keeping a description read while the collection changed.
#include <cstdint>
#include <optional>
#include <string>

#include "vector_db/qdrant.hpp"

namespace vector_db::description_cache {

// The change count to hand to `keep` after reading a description.
std::uint64_t changes();
std::optional<DocCollection> find(const std::string& address, const std::string& name);
// Keeps `collection` unless a change came after `changes_before` was read.
void keep(const std::string& address, const DocCollection& collection, std::uint64_t changes_before);
// Every address's description of `name` is dropped, and so is its set-up below.
void forget(const std::string& name);

// A chunk collection found whole (its indexes and its sparse model record in place),
// which the next set-up of that collection returns without asking the server again.
std::optional<DocCollection> find_set_up(const std::string& address, const std::string& name);
// Keeps `collection` as set up unless a change came after `changes_before` was read.
void keep_set_up(const std::string& address, const DocCollection& collection, std::uint64_t changes_before);

}  // namespace vector_db::description_cache
