#pragma once
// Collection descriptions kept for the process, per server address and collection name.
// A change counter guards against keeping a description read while the collection changed.
#include <cstdint>
#include <optional>
#include <string>

#include "vector_db/qdrant.hpp"

namespace vector_db::description_cache {

// What a description is kept for.
enum class Use {
  Search,  // a collection's description, asked for by every search
  SetUp,   // a chunk collection found whole (its indexes and its sparse model record in
           // place), which the next set-up of that collection returns without asking again
};

// The change count to hand to `keep` after reading a description.
std::uint64_t changes();
std::optional<DocCollection> find(Use use, const std::string& address, const std::string& name);
// Keeps `collection` unless a change came after `changes_before` was read.
void keep(Use use, const std::string& address, const DocCollection& collection, std::uint64_t changes_before);
// Every address's description of `name` is dropped, for every use.
void forget(const std::string& name);

}  // namespace vector_db::description_cache
