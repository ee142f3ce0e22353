#include <gtest/gtest.h>

#include "chunk_splitter/chunker.hpp"
#include "utils/str.hpp"

using namespace chunk_splitter;

TEST(ChunkerChoice, NamesReadAndWriteExactly) {
  for (auto name : {"TokenChunker", "SDPMChunker", "HTMLChunker", "RawChunker", "SlumberChunker"}) {
    auto type = chunk_splitter_type_from_json(nlohmann::json(name));
    ASSERT_TRUE(type.has_value()) << name;
    EXPECT_EQ(to_string(*type), name);
    nlohmann::json back = *type;
    EXPECT_EQ(back, name);
  }
  auto lower = chunk_splitter_type_from_json(nlohmann::json("tokenchunker"));
  ASSERT_FALSE(lower.has_value());
  EXPECT_NE(lower.error().find("unknown variant `tokenchunker`"), std::string::npos);
  EXPECT_NE(lower.error().find("`HTMLChunker`"), std::string::npos);
  EXPECT_EQ(chunk_splitter_type_schema()["enum"].size(), 11u);
}

TEST(ChunkerChoice, TokenKindsCutByTokensRawKeepsTheTextHtmlIgnoresOverlapAndBadSizesAreRefused) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "tokens and more tokens ";
  auto token = split_text_by_chunker(text, ChunkSplitterType::TokenChunker, 50, 10);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, ::utils::str::split_text_into_chunks(text, 50, 10));
  EXPECT_EQ(*split_text_by_chunker(text, ChunkSplitterType::SemanticChunker, 50, 10), *token);
  EXPECT_TRUE(split_text_by_chunker("  \n ", ChunkSplitterType::TokenChunker, 50, 10)->empty());

  EXPECT_EQ(*split_text_by_chunker("", ChunkSplitterType::RawChunker, 5, 1), std::vector<std::string>{""});
  EXPECT_EQ(*split_text_by_chunker(text, ChunkSplitterType::RawChunker, 5, 1), std::vector<std::string>{text});

  std::string html = "<h1>T</h1><p>" + text + "</p>";
  auto a = split_text_by_chunker(html, ChunkSplitterType::HTMLChunker, 300, 0);
  auto b = split_text_by_chunker(html, ChunkSplitterType::HTMLChunker, 300, 99);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_GT(a->size(), 3u);

  EXPECT_FALSE(split_text_by_chunker(text, ChunkSplitterType::TokenChunker, 0, 0).has_value());
  EXPECT_FALSE(split_text_by_chunker(text, ChunkSplitterType::SentenceChunker, 50, 50).has_value());
  EXPECT_TRUE(split_text_by_chunker(text, ChunkSplitterType::RawChunker, 50, 50).has_value());
}
