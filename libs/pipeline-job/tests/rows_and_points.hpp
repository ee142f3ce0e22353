#pragma once
// A document's chunk rows and its points must name the same chunks.
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "documents_world.hpp"
#include "index_world.hpp"

namespace pipeline_job_test {

// chunk_id -> (chunk_index, chunk text) of the document's rows; `text_sql` reads the
// chunk's text out of the row.
inline std::map<std::string, std::pair<int, std::string>> rows_of(const DocumentsWorld& world, std::int64_t doc,
                                                                  const std::string& text_sql) {
  const std::string text =
      world.one("SELECT coalesce(json_agg(json_build_array(chunk_id, chunk_index, " + text_sql +
                "))::text, '[]') FROM knowledge_chunks WHERE document_id = " + std::to_string(doc));
  std::map<std::string, std::pair<int, std::string>> out;
  for (const auto& r : nlohmann::json::parse(text)) out[r[0]] = {r[1].get<int>(), r[2].get<std::string>()};
  return out;
}

// Rows and points name the same chunks with the same index and text, indexes 0..count-1.
inline void expect_rows_match_points(const DocumentsWorld& world, const IndexWorld& index, std::int64_t doc,
                                     std::size_t count, const std::string& text_sql) {
  auto rows = rows_of(world, doc, text_sql);
  auto points = index.document_points_of(doc);
  ASSERT_EQ(rows.size(), count);
  ASSERT_EQ(points.size(), count);
  std::set<int> indexes;
  for (const auto& [id, row] : rows) {
    ASSERT_TRUE(points.count(id)) << id;
    const auto& payload = points[id];
    EXPECT_EQ(payload["chunk_index"], row.first);
    EXPECT_EQ(payload["text"], row.second);
    indexes.insert(row.first);
  }
  EXPECT_EQ(indexes.size(), count);
  if (count) {
    EXPECT_EQ(*indexes.rbegin(), static_cast<int>(count) - 1);
  }
}

}  // namespace pipeline_job_test
