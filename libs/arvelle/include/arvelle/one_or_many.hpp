/*
 * Keeps the first item outside the vector, so a value without one cannot be built. many() answers
 * an empty vector with an EmptyListError, and the readers present both parts as one sequence.
 */
#pragma once
// A list that is never empty: its first item and the rest.
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "arvelle/error.hpp"

namespace arvelle {

template <class T>
struct OneOrMany {
  T first;
  std::vector<T> rest;

  static OneOrMany one(T item) { return OneOrMany{std::move(item), {}}; }
  static tl::expected<OneOrMany, EmptyListError> many(std::vector<T> items) {
    if (items.empty()) return tl::unexpected(EmptyListError{});
    OneOrMany out{std::move(items.front()), {}};
    out.rest.reserve(items.size() - 1);
    // Starts at 1 because the front item has already been moved into first.
    for (std::size_t i = 1; i < items.size(); ++i) out.rest.push_back(std::move(items[i]));
    return out;
  }

  std::size_t size() const { return 1 + rest.size(); }
  // The caller keeps i below size(). With three items, index 2 reads rest[1].
  const T& operator[](std::size_t i) const { return i == 0 ? first : rest[i - 1]; }
  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(size());
    out.push_back(first);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  template <class F>
  void for_each(F&& f) const {
    f(first);
    for (const auto& item : rest) f(item);
  }
};

}  // namespace arvelle
