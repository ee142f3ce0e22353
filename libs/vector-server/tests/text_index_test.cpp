// Full-text matches on an indexed text field, answered from the token postings, give
// exactly the points that testing each point's payload gives, also after deletions and
// payload changes.
#include <random>

#include <gtest/gtest.h>

#include "vector_server/collection.hpp"

namespace vector_server {
namespace {

// Checks the answer Collection::mask gives against matches(), run on the payload of one point
// after another. Random texts become points, some are removed or overwritten, then each query is
// asked as a text, any-text and phrase match, and both slot sets must agree. The words differ in
// case, length and script, so that lowercasing and the token length limits matter. The index and
// matches() need the same tokenizer settings, or the two sides could disagree.
const std::vector<std::string> kWords = {"Graph",   "graph",  "neural", "networks", "for",    "molecules", "protein",
                                         "folding", "GRAPHS", "deep",   "learning", "蛋白质", "x"};

// Gives 1 to 8 words, never an empty text. About one separator in four has a comma, so punctuation
// between words is covered too.
std::string random_text(std::mt19937_64& rng) {
  std::string t;
  for (int w = 0, n = 1 + static_cast<int>(rng() % 8); w < n; ++w) {
    if (!t.empty()) t += rng() % 4 == 0 ? ", " : " ";
    t += kWords[rng() % kWords.size()];
  }
  return t;
}

qdrant::PointStruct point(std::uint64_t id, const qdrant::Value& text) {
  qdrant::PointStruct p;
  p.mutable_id()->set_num(id);
  auto& v = (*p.mutable_vectors()->mutable_vectors()->mutable_vectors())["dense"];
  v.add_data(1.0f);
  v.add_data(static_cast<float>(id % 7));
  (*p.mutable_payload())["text"] = text;
  return p;
}

// Of six equally likely draws, one gives a list of two texts, one the integer 3, which holds no
// text to match, and four a plain string.
qdrant::Value text_value(std::mt19937_64& rng) {
  qdrant::Value v;
  switch (rng() % 6) {
    case 0: {  // a list of texts: tokens of one query may sit in different elements
      auto* list = v.mutable_list_value();
      list->add_values()->set_string_value(random_text(rng));
      list->add_values()->set_string_value(random_text(rng));
      break;
    }
    case 1: v.set_integer_value(3); break;
    default: v.set_string_value(random_text(rng));
  }
  return v;
}

qdrant::Condition text_condition(int kind, const std::string& text) {
  qdrant::Condition c;
  c.mutable_field()->set_key("text");
  auto* m = c.mutable_field()->mutable_match();
  if (kind == 0) m->set_text(text);
  if (kind == 1) m->set_text_any(text);
  if (kind == 2) m->set_phrase(text);
  return c;
}

TEST(TextIndex, PostingsAnswerEveryTextMatchLikeTheFullTest) {
  qdrant::CreateCollection def;
  def.set_collection_name("texts");
  auto* params = def.mutable_vectors_config()->mutable_params_map()->mutable_map();
  (*params)["dense"].set_size(2);
  (*params)["dense"].set_distance(qdrant::Cosine);
  auto created = Collection::create(def);
  ASSERT_TRUE(created) << created.error().message;
  auto& col = **created;

  qdrant::CreateFieldIndexCollection index;
  index.set_collection_name("texts");
  index.set_field_name("text");
  index.set_field_type(qdrant::FieldTypeText);
  auto* tp = index.mutable_field_index_params()->mutable_text_index_params();
  tp->set_tokenizer(qdrant::Word);
  tp->set_lowercase(true);
  tp->set_min_token_len(2);
  tp->set_max_token_len(5);  // "molecules" and "molec" share a token
  col.create_index(index);

  // The fixed seed, used with plain remainders instead of library distributions, gives the same
  // texts on every run.
  std::mt19937_64 rng(11);
  google::protobuf::RepeatedPtrField<qdrant::PointStruct> batch;
  for (std::uint64_t id = 1; id <= 600; ++id) *batch.Add() = point(id, text_value(rng));
  col.upsert(batch);
  // Deletions and rewritten payloads must leave the postings in step.
  std::vector<std::uint32_t> gone;
  // These are slot numbers, not ids: 0, 9, 18 and so on up to 594, 67 in all.
  for (std::uint32_t s = 0; s < 600; s += 9) gone.push_back(s);
  col.remove(gone);
  google::protobuf::RepeatedPtrField<qdrant::PointStruct> again;
  // Ids 2, 7, 12 up to 597 get new values, 120 points in all; tokens of the old text must no
  // longer lead to them.
  for (std::uint64_t id = 2; id <= 600; id += 5) *again.Add() = point(id, text_value(rng));
  col.upsert(again);

  const std::vector<std::string> queries = {"graph",
                                            "GRAPH neural",
                                            "neural graph",
                                            "molec",
                                            "molecules protein",
                                            "蛋白质",
                                            "deep learning",
                                            "x",
                                            "absent words",
                                            "",
                                            "  ,",
                                            "for networks"};
  // Only a pointer is returned, so the tokenizer is static to outlive the call. Its values repeat
  // the lowercase, minimum and maximum settings of the index.
  TokenizerLookup tok = [&](const std::string& key) {
    static TextTokenizer words{true, 2, 5};
    return key == "text" ? &words : nullptr;
  };
  for (int kind = 0; kind < 3; ++kind) {
    for (const auto& q : queries) {
      // Either condition is enough, so even an empty query is combined with the points that match
      // "deep".
      qdrant::Filter filter;
      *filter.add_should() = text_condition(kind, q);
      *filter.add_should() = text_condition(kind, "deep");
      auto got = col.mask(&filter);
      SlotSet want(got.size());
      col.ids().walk_in_order(nullptr, [&](std::uint32_t slot) {
        if (matches(filter, col.key(slot), col.payload(slot), tok)) want.set(slot);
        return true;
      });
      std::vector<std::size_t> a, b;
      got.for_each([&](std::size_t s) { a.push_back(s); });
      want.for_each([&](std::size_t s) { b.push_back(s); });
      EXPECT_EQ(a, b) << "kind " << kind << " query '" << q << "'";
      // Makes sure the two lists do not agree merely because both are empty.
      if (q == "graph") EXPECT_GT(a.size(), 50u);
    }
  }
}

}  // namespace
}  // namespace vector_server
