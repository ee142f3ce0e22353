// The search records on their own: the hit's JSON form, purpose, title and verification
// block; the builders and their errors; the rerank prompts; the search filter.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "search/embedding.hpp"
#include "search/kb_search/hits.hpp"
#include "search/search.hpp"
#include "search/utils.hpp"

namespace search {
namespace {

TEST(KBSearchResult, JsonHasEightMembersInOrderWithShortestScores) {
  KBSearchResult empty;
  // As a double this float is about 0.10000000149; the expected `0.1` shows that the score is
  // written with the fewest digits that identify the float.
  empty.score = 0.1f;
  EXPECT_EQ(
      empty.to_json().dump(),
      R"({"score":0.1,"text":"","document_id":null,"chunk_index":null,"file_name":null,"section_name":null,"purpose":[],"uuid":null})");
  // Aggregate initialisation goes by position, so the declared order of the members matters to
  // this line as well as to anyone adding a field.
  KBSearchResult full{0.8f, "t", 7, 2, "f.pdf", "Intro", {"knowledge_qa", "note"}, "u-1"};
  EXPECT_EQ(
      full.to_json().dump(),
      R"({"score":0.8,"text":"t","document_id":7,"chunk_index":2,"file_name":"f.pdf","section_name":"Intro","purpose":["knowledge_qa","note"],"uuid":"u-1"})");
  struct Case {
    float score;
    const char* json;
  };
  // Whole numbers keep their `.0`, and 0.30000001f prints as `0.3` because both name the same
  // float. NaN and infinity have no JSON form and become null.
  const Case cases[] = {{1.0f, "1.0"},
                        {0.30000001f, "0.3"},
                        {1e-7f, "1e-07"},
                        {16777216.0f, "16777216.0"},
                        {std::numeric_limits<float>::quiet_NaN(), "null"},
                        {std::numeric_limits<float>::infinity(), "null"},
                        {-0.25f, "-0.25"}};
  for (const auto& c : cases) EXPECT_EQ(f32_json(c.score).dump(), c.json) << c.score;
  // Texts of scores (passage metadata, log lines) never use an exponent.
  const std::pair<float, const char*> texts[] = {{1e-4f, "0.0001"},         {1.0f, "1"},
                                                 {0.75f, "0.75"},           {1e-7f, "0.0000001"},
                                                 {16777216.0f, "16777216"}, {-0.25f, "-0.25"}};
  // The two forms are not interchangeable: 1e-7f is `1e-07` in JSON and `0.0000001` here, and 1.0f
  // is `1.0` there and `1` here.
  for (const auto& [score, text] : texts) EXPECT_EQ(f32_text(score), text) << score;
}

TEST(KBSearchResult, PurposeByFixedPriority) {
  using P = DocumentPurpose;
  struct Case {
    std::vector<std::string> list;
    P expected;
  };
  // Rank decides, not position: `analysis` stands before `note`, yet the result is Note. An empty
  // list or an unknown name falls back to GeneralQa, and so does `Note`, since names are matched
  // with their case.
  const Case cases[] = {{{}, P::GeneralQa},
                        {{"foo"}, P::GeneralQa},
                        {{"analysis", "note"}, P::Note},
                        {{"long_doc_qa", "general_qa"}, P::GeneralQa},
                        {{"summarization", "knowledge_qa"}, P::KnowledgeQa},
                        {{"Note"}, P::GeneralQa},
                        {{"analysis", "summarization"}, P::Summarization},
                        {{"analysis"}, P::Analysis},
                        {{"long_doc_qa"}, P::LongDocQa}};
  for (const auto& c : cases) {
    KBSearchResult h;
    h.purpose = c.list;
    EXPECT_EQ(purpose(h), c.expected) << ::testing::PrintToString(c.list);
  }
}

TEST(KBSearchResult, FirstSentenceAndTitleOfTheVerificationBlock) {
  struct Case {
    std::string text;
    std::optional<std::string> sentence;
  };
  // The earliest end mark wins and belongs to the sentence. It may be a full stop, its Chinese
  // counterpart, an ellipsis, a blank line or a closing parenthesis. Two ellipses in a row are
  // taken together, and a full stop counts even inside a number, so `3.14` gives `3.`.
  const Case cases[] = {{"Deep learning. It works", "Deep learning."},
                        {"第一句。第二句", "第一句。"},
                        {"a…b……", "a…"},
                        {"x……y", "x……"},
                        {"3.14 is pi", "3."},
                        {"Intro\n\nBody", "Intro\n\n"},
                        {"(see note) next", "(see note)"},
                        {"no end here", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    auto got = utils::find_first_sentence(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.sentence) << c.text;
  }
  KBSearchResult hit;
  // Cuts the title out of the rendered block; the 7 skips `<title>` itself. The hit stays at its
  // defaults, so the title comes from the content passed in.
  auto title_of = [&](const std::string& content) {
    auto block = hit.render("q", "c", content);
    auto from = block.find("<title>") + 7;
    return block.substr(from, block.find("</title>") - from);
  };
  // With no sentence end the title is cut at 30 bytes. Here byte 30 is the first of a three-byte
  // character, so the cut moves back to 29 rather than leave half a character.
  EXPECT_EQ(title_of(std::string(29, 'a') + "\xe4\xb8\xad" + "tail"), std::string(29, 'a'));
  EXPECT_EQ(title_of(std::string(40, 'b')), std::string(30, 'b'));
  EXPECT_EQ(title_of("\n\nrest"), "\n\n");
  auto block = hit.render("who?", "be <exact> & true", "Body. More");
  // The time differs from run to run, so only its label is checked; the exact comparison starts at
  // the line after it.
  EXPECT_EQ(block.substr(0, 15), "\nCurrent time: ");
  auto tail = block.substr(block.find("\nOriginal user query: "));
  EXPECT_EQ(tail,
            "\nOriginal user query: who?\n\nValidation criteria:\nbe <exact> & true\n\nPaper information to be "
            "validated:\n<paper_info>\n    <title>Body.</title>\n    <author>Unknown</author>\n    "
            "<published_time>Unknown</published_time>\n    <source_url>Unknown</source_url>\n    <abstract>Body. "
            "More</abstract>\n</paper_info>\n");
}

TEST(Builders, RequiredFieldsAndDefaults) {
  auto only_query = SearchBuilder().original_query("q").build();
  ASSERT_TRUE(only_query);
  EXPECT_TRUE(only_query->queries.empty() && only_query->keywords.empty() && only_query->core_words.empty() &&
              only_query->kb_results.empty() && only_query->kb_search_result_tuples.empty() &&
              only_query->web_results.empty() && only_query->scholar_results.empty() &&
              only_query->ranked_doc_ids.empty());
  EXPECT_FALSE(only_query->limit || only_query->offset || only_query->source || only_query->kb_search_params ||
               only_query->dag);
  // Setting other fields does not make up for the required one, and the failure is a returned
  // error that names it.
  EXPECT_EQ(SearchBuilder().queries({"a"}).limit(3).source(SearchSource::Web).build().error().display(),
            "`original_query` must be initialized");

  struct Case {
    KBSearchParamsBuilder builder;
    const char* error;
  };
  // Each case sets one field more than the last, which shows the order of the checks: the error
  // names the first field still missing. A filter set to nullopt counts as set, so the next
  // complaint is about the scope.
  const Case cases[] = {
      {KBSearchParamsBuilder(), "`collection_name` must be initialized"},
      {KBSearchParamsBuilder().collection_name("c"), "`granularity` must be initialized"},
      {KBSearchParamsBuilder().collection_name("c").granularity(Granularity::Chunk), "`filter` must be initialized"},
      {KBSearchParamsBuilder().collection_name("c").granularity(Granularity::Chunk).filter(std::nullopt),
       "`scope` must be initialized"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.builder.build().error().display(), c.error);
  EXPECT_TRUE(KBSearchParamsBuilder()
                  .collection_name("c")
                  .granularity(Granularity::Document)
                  .filter(std::nullopt)
                  .scope(SearchScope{true, 1, {}})
                  .build());

  using kb_search::SearchFilterBuilder;
  EXPECT_EQ(SearchFilterBuilder().build().error().display(), "`team_ids` must be initialized");
  EXPECT_EQ(SearchFilterBuilder().team_ids(std::nullopt).build().error().display(), "`user_ids` must be initialized");
  // None and an empty list stay distinct: team_ids prints as None, user_ids as Some([]). Left
  // unset, doc_ids is no error and reads as None, while purposes gets `knowledge_qa`.
  auto f = SearchFilterBuilder()
               .team_ids(std::nullopt)
               .user_ids(std::vector<std::int64_t>{})
               .knowledge_base_ids(std::vector<std::int64_t>{9, 10})
               .build();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->debug(),
            "SearchFilter { team_ids: None, user_ids: Some([]), knowledge_base_ids: Some([9, 10]), doc_ids: None, "
            "purposes: [\"knowledge_qa\"] }");
  // An explicitly empty list of purposes is respected; the default applies only when the field was
  // never set.
  EXPECT_TRUE(
      SearchFilterBuilder().team_ids({}).user_ids({}).knowledge_base_ids({}).purposes({}).build()->purposes.empty());

  EXPECT_EQ(search_source_from("KnowledgeBase"), SearchSource::KnowledgeBase);
  EXPECT_EQ(search_source_from("knowledgebase"), std::nullopt);
}

TEST(Hits, PayloadValuesOfOtherKindsReadAsAbsent) {
  qdrant::ScoredPoint p;
  p.mutable_id()->set_num(7);
  p.set_score(0.25f);
  auto& payload = *p.mutable_payload();
  // Values are not converted between kinds. The number under `text` gives an empty text, the
  // string `1001` gives no document_id, and even the whole double 2.0 gives no chunk_index.
  payload["text"].set_integer_value(5);
  payload["document_id"].set_string_value("1001");
  payload["chunk_index"].set_double_value(2.0);
  payload["file_name"].set_string_value("f.pdf");
  payload["section_name"].set_integer_value(1);
  auto* purposes = payload["purposes"].mutable_list_value();
  purposes->add_values()->set_string_value("knowledge_qa");
  purposes->add_values()->set_integer_value(3);
  purposes->add_values()->set_string_value("note");
  // The point's id is the number 7 at this stage, and a numeric id leaves the hit's uuid absent.
  // In the list of purposes the number is skipped and the strings around it are kept.
  auto hit = kb_search::hit_from_point(p, "test");
  EXPECT_EQ(hit,
            (KBSearchResult{
                0.25f, "", std::nullopt, std::nullopt, "f.pdf", std::nullopt, {"knowledge_qa", "note"}, std::nullopt}));
  // A single string is not taken as a list of one. Switching the value's kind also frees the old
  // list, so the `purposes` pointer must not be used after this line.
  payload["purposes"].set_string_value("note");
  p.mutable_id()->set_uuid("0b5c8d7e-0000-4000-8000-000000000001");
  hit = kb_search::hit_from_point(p, "test");
  EXPECT_TRUE(hit.purpose.empty());
  EXPECT_EQ(hit.uuid, "0b5c8d7e-0000-4000-8000-000000000001");

  std::vector<KBSearchResult> twelve(12);
  for (int i = 0; i < 12; ++i) twelve[i].text = std::to_string(i);
  struct Page {
    std::uint64_t offset, limit;
    std::vector<std::string> texts;
  };
  // The range is cut to what exists: offset 5 with limit 10 gives the seven entries 5 to 11. An
  // offset equal to the size gives an empty page, as does a limit of 0.
  const Page pages[] = {{5, 10, {"5", "6", "7", "8", "9", "10", "11"}}, {12, 3, {}}, {0, 0, {}}, {10, 1, {"10"}}};
  for (const auto& pg : pages) {
    std::vector<std::string> got;
    for (auto& h : kb_search::paginate_results(twelve, pg.offset, pg.limit)) got.push_back(h.text);
    EXPECT_EQ(got, pg.texts) << pg.offset << "/" << pg.limit;
  }
}

TEST(RerankPrompts, FixedBlocksHaveTheirByteCounts) {
  const std::string q = embedding::format_qwen3_query(embedding::kDefaultInstruction, "Q");
  EXPECT_EQ(std::string(embedding::kDefaultInstruction).size(), 76u);
  // The sum follows the layout: 190 bytes of fixed opening, 12 for `<Instruct>: `, 76 for the
  // instruction, a line break, 9 for `<Query>: `, 1 for `Q` and a last line break, 290 in all.
  EXPECT_EQ(q.size(), 190u + 12 + 76 + 1 + 9 + 1 + 1);
  EXPECT_EQ(q.substr(190), std::string("<Instruct>: ") + embedding::kDefaultInstruction + "\n<Query>: Q\n");
  const std::string d = embedding::format_qwen3_document("<b>t</b>");
  EXPECT_EQ(d, "<Document>: <b>t</b><|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
  // 12 bytes of label, 8 of document and 52 of fixed ending make 72. The document's own tags pass
  // through unescaped, otherwise the middle part would be longer.
  EXPECT_EQ(d.size(), 12u + 8 + 52);
}

}  // namespace
}  // namespace search
