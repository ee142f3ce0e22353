/*
 * Pins the JSON text that the queue payloads are written to and read from. Writing is compared
 * with exact strings, and reading is checked by sending each payload kind through `to_json`,
 * `dump` and its own reader. The reader is then shown to accept more forms than the writer
 * produces, and to refuse others with an error text. The tests share no state and need no storage.
 */
#include <gtest/gtest.h>

#include "pipeline_job/task/payloads.hpp"

using namespace pipeline_job::task;

TEST(Payloads, WrittenCompactInFieldOrderWithIntegerIds) {
  ParseDoc job{{3, 1, 7, 42}, DocumentParseType::Create};
  // The whole string is compared, so a reordered field or an added space fails too. Ids stay bare
  // numbers, and in the text payload below unset optionals are written as null, not left out.
  EXPECT_EQ(
      to_json(job).dump(),
      R"({"identity":{"user_id":3,"team_id":1,"knowledge_base_id":7,"knowledge_document_id":42},"parse_type":"Create"})");
  TextChunk text{1,
                 -2,
                 3,
                 4,
                 chunk::text::TextSource{std::nullopt, "body", std::nullopt, std::nullopt},
                 chunk_splitter::ChunkSplitterType::TokenChunker,
                 true};
  EXPECT_EQ(
      to_json(text).dump(),
      R"({"kb_id":1,"doc_id":-2,"team_id":3,"user_id":4,"text":{"Text":{"title":null,"content":"body","description":null,"section_name":null}},"chunk_splitter":"TokenChunker","vector_only":true})");
}

TEST(Payloads, EveryKindReadsBackEqual) {
  // This is 9007199254740993, the first positive integer a double cannot hold; a path through
  // floating point would give back 9007199254740992 and break the equality.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  ParseDoc parse{{big, -1, 7, INT64_MAX}, DocumentParseType::Update};
  EXPECT_EQ(read_parse_doc(to_json(parse).dump()).value(), parse);
  ChunkDoc chunk{{1, 2, 3, INT64_MIN}, DocumentParseType::Create};
  EXPECT_EQ(read_chunk_doc(to_json(chunk).dump()).value(), chunk);
  // The quotes and the backslash must be escaped in JSON, and the ü takes more than one byte in
  // UTF-8.
  SyncFolderIdentity sync{1, 1, "/home/ü/\"quoted\"\\dir"};
  EXPECT_EQ(read_sync_folder_identity(to_json(sync).dump()).value(), sync);
  TextChunk url{5,
                6,
                7,
                8,
                chunk::text::UrlSource{"t", "https://example.org/a", std::nullopt},
                chunk_splitter::ChunkSplitterType::HTMLChunker,
                false};
  EXPECT_EQ(read_text_chunk(to_json(url).dump()).value(), url);
}

TEST(Payloads, ReaderTakesOtherKeyOrdersExtraKeysAndVariantForms) {
  // The keys come in reverse order, unknown ones sit at both levels, and the variant is a map with
  // a null value instead of a plain string.
  auto doc = read_parse_doc(
      R"({"extra":[1,{"x":2}],"parse_type":{"Create":null},"identity":{"knowledge_document_id":42,"knowledge_base_id":7,"team_id":1,"user_id":3,"new":true}})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, (ParseDoc{{3, 1, 7, 42}, DocumentParseType::Create}));
  // Structs may also come as arrays, where position alone names the field: 3 is the user id, 1 the
  // team id.
  auto array = read_parse_doc(R"([[3,1,7,42],"Update"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->parse_type, DocumentParseType::Update);
  auto text = read_text_chunk(
      R"({"kb_id":1,"doc_id":2,"team_id":3,"user_id":4,"text":{"Url":{"url":"u"}},"chunk_splitter":"RawChunker","vector_only":false})");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(std::get<chunk::text::UrlSource>(text->text).title, std::nullopt);
}

TEST(Payloads, BadPayloadsAreRefusedWithTheirReason) {
  // Spliced into the cases whose fault lies outside the ids. The others spell the ids out to spoil
  // one, such as 9223372036854775808, one more than INT64_MAX.
  const std::string identity = R"({"user_id":3,"team_id":1,"knowledge_base_id":7,"knowledge_document_id":42})";
  struct Case {
    std::string json;
    std::string error_part;
  } cases[] = {
      {R"({"identity":)" + identity + R"(,"parse_type":"create"})", "unknown variant `create`"},
      {R"({"identity":)" + identity + R"(,"parse_type":"Create","parse_type":"Update"})",
       "duplicate field `parse_type`"},
      {R"({"identity":{"user_id":3,"team_id":1,"knowledge_base_id":7,"knowledge_document_id":"42"},"parse_type":"Create"})",
       "invalid type: string \"42\", expected i64"},
      {R"({"identity":{"user_id":3,"team_id":1,"knowledge_base_id":7,"knowledge_document_id":9223372036854775808},"parse_type":"Create"})",
       "expected i64"},
      {R"({"identity":{"user_id":3,"team_id":1,"knowledge_base_id":7,"knowledge_document_id":4.5},"parse_type":"Create"})",
       "expected i64"},
      {R"([)" + identity + R"(])", "invalid length 1, expected struct ParseDoc with 2 elements"},
      {R"([)" + identity + R"(,"Create",1])", "invalid length 3"},
      {R"({"identity":)" + identity + R"(})", "missing field `parse_type`"},
      {R"({"identity":)" + identity + R"(,"parse_type":5})", "expected string or map"},
      {R"("ParseDoc")", "expected struct ParseDoc"},
  };
  for (const auto& c : cases) {
    auto r = read_parse_doc(c.json);
    ASSERT_FALSE(r) << c.json;
    // Only a part of the error is matched, so text around it may change.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << " -> " << r.error();
  }
}

TEST(Payloads, TextChunkRefusesLooseForms) {
  const std::string head = R"({"kb_id":1,"doc_id":2,"team_id":3,"user_id":4,)";
  const std::string ok_text = R"("text":{"Text":{"content":"c"}})";
  const std::string tail = R"(,"chunk_splitter":"TokenChunker","vector_only":false})";
  // The first four cases spoil the text variant; the rest bring their own ending, to spoil the
  // splitter or the flag. Neither 1 nor "true" passes for a boolean.
  const std::string cases[] = {
      head + R"("text":"Text")" + tail,
      head + R"("text":{"Url":{"url":"u"},"Text":{"content":"c"}})" + tail,
      head + R"("text":{})" + tail,
      head + R"("text":{"Url":{"title":"t"}})" + tail,
      head + ok_text + R"(,"chunk_splitter":"tokenchunker","vector_only":false})",
      head + ok_text + R"(,"chunk_splitter":"TokenChunker","vector_only":1})",
      head + ok_text + R"(,"chunk_splitter":"TokenChunker","vector_only":"true"})",
      head + ok_text + R"(,"chunk_splitter":"TokenChunker"})",
  };
  for (const auto& json : cases) EXPECT_FALSE(read_text_chunk(json)) << json;
  // The same head and tail with a sound text are accepted, so the refusals of the first four come
  // from their text member.
  EXPECT_TRUE(read_text_chunk(head + ok_text + tail));
}
