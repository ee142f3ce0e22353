// The YAML configuration, and payload filters evaluated on single points.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "vector_server/config.hpp"
#include "vector_server/filter.hpp"

namespace vector_server {
namespace {

TEST(Config, ReadsPathsWithSpacesPortsAndKeyAndStaysOnLoopback) {
  test_support::TempDir dir("config");
  const auto file = dir / "config.yaml";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // closed before load_config reads it.
  std::ofstream(file) << "log_level: INFO\nstorage:\n  storage_path: \"/tmp/Application Support/q/data\"\n"
                         "  snapshots_path: /tmp/q/snapshot\nservice:\n  grpc_port: 30000\n  http_port: 20500\n"
                         "  host: 0.0.0.0\n  api_key: k1\n";
  ::unsetenv("QDRANT__SERVICE__API_KEY");
  auto cfg = load_config(file);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->storage_path, "/tmp/Application Support/q/data");
  EXPECT_EQ(cfg->grpc_port, 30000);
  EXPECT_EQ(cfg->http_port, 20500);
  EXPECT_EQ(cfg->host, "127.0.0.1");
  EXPECT_EQ(cfg->api_key, "k1");
  ::setenv("QDRANT__SERVICE__API_KEY", "k2", 1);
  // The file still says k1, so k2 can only come from the environment, which is read again on each
  // load.
  EXPECT_EQ(load_config(file)->api_key, "k2");
  ::unsetenv("QDRANT__SERVICE__API_KEY");
  // Opening the stream again truncates the file. The unclosed bracket is a YAML syntax error,
  // which must come back as a failed result and not as an exception.
  std::ofstream(file) << "service: [unclosed";
  EXPECT_FALSE(load_config(file));
}

// Builds a condition on one payload key; fill picks the kind of match and runs before the return,
// so it may capture locals by reference.
qdrant::Condition field(const std::string& key, const std::function<void(qdrant::Match*)>& fill) {
  qdrant::Condition c;
  c.mutable_field()->set_key(key);
  fill(c.mutable_field()->mutable_match());
  return c;
}

TEST(Filter, ConditionsOnOnePoint) {
  Payload p;
  p["document_id"].set_integer_value(7);
  p["text"].set_string_value("Graph Neural Networks for molecules");
  auto* purposes = p["purposes"].mutable_list_value();
  purposes->add_values()->set_string_value("knowledge_qa");
  purposes->add_values()->set_string_value("note");
  p["score"].set_double_value(0.5);
  // Asking for the mutable list makes the value a list even though nothing is added: the key is
  // present but has no elements.
  p["empty"].mutable_list_value();
  auto* nested = p["nested"].mutable_struct_value()->mutable_fields();
  (*nested)["a"].set_integer_value(2);
  auto* reviews = p["reviews"].mutable_list_value();
  // Gives ann a score of 5 and bob 2; the third review, added after the loop, has a null user and
  // no score.
  for (auto [user, score] : {std::pair{"ann", 5}, std::pair{"bob", 2}}) {
    auto* review = reviews->add_values()->mutable_struct_value()->mutable_fields();
    (*review)["user"].set_string_value(user);
    (*review)["score"].set_integer_value(score);
  }
  (*reviews->add_values()->mutable_struct_value()->mutable_fields())["user"].set_null_value(qdrant::NULL_VALUE);
  PointKey key;
  key.num = 3;
  TextTokenizer words{true, 1, 10};
  // Only "text" has a tokenizer; other keys get a null pointer. The lambda refers to words, which
  // must outlive it.
  TokenizerLookup tok = [&](const std::string& k) { return k == "text" ? &words : nullptr; };

  qdrant::Condition has_id;
  has_id.mutable_has_id()->add_has_id()->set_num(3);
  qdrant::Condition range;
  range.mutable_field()->set_key("score");
  // The stored score is exactly 0.5, so this checks that the bound is inclusive.
  range.mutable_field()->mutable_range()->set_gte(0.5);
  qdrant::Condition is_empty;
  is_empty.mutable_is_empty()->set_key("empty");
  qdrant::Condition review_score;
  review_score.mutable_field()->set_key("reviews[].score");
  // One element is enough: 5 reaches 4, while 2 does not and the third review has no score.
  review_score.mutable_field()->mutable_range()->set_gte(4);
  qdrant::Condition review_user_null;
  review_user_null.mutable_is_null()->set_key("reviews[].user");
  struct Case {
    const char* what;
    qdrant::Condition c;
    bool expected;
  };
  // A list matches through any one element, so excluding "note" still matches because
  // "knowledge_qa" remains. A text match needs all its tokens, text_any just one.
  std::vector<Case> cases = {
      {"integer", field("document_id", [](auto* m) { m->set_integer(7); }), true},
      {"integer other", field("document_id", [](auto* m) { m->set_integer(8); }), false},
      {"any of integers",
       field("document_id",
             [](auto* m) {
               m->mutable_integers()->add_integers(1);
               m->mutable_integers()->add_integers(7);
             }),
       true},
      {"keyword in list", field("purposes", [](auto* m) { m->set_keyword("note"); }), true},
      {"any of keywords", field("purposes", [](auto* m) { m->mutable_keywords()->add_strings("summarization"); }),
       false},
      {"except keywords", field("purposes", [](auto* m) { m->mutable_except_keywords()->add_strings("note"); }), true},
      {"text tokens, any case", field("text", [](auto* m) { m->set_text("neural GRAPH"); }), true},
      {"text token missing", field("text", [](auto* m) { m->set_text("graph proteins"); }), false},
      {"long token cut to ten characters", field("text", [](auto* m) { m->set_text("moleculesXYZ"); }), false},
      {"text any", field("text", [](auto* m) { m->set_text_any("proteins networks"); }), true},
      {"missing key", field("nothing", [](auto* m) { m->set_integer(1); }), false},
      {"has id", has_id, true},
      {"range", range, true},
      {"is empty", is_empty, true},
      {"nested key", field("nested.a", [](auto* m) { m->set_integer(2); }), true},
      {"nested key, other value", field("nested.a", [](auto* m) { m->set_integer(3); }), false},
      {"field of list elements", field("reviews[].user", [](auto* m) { m->set_keyword("bob"); }), true},
      {"field of list elements, none", field("reviews[].user", [](auto* m) { m->set_keyword("cy"); }), false},
      {"range over list elements", review_score, true},
      {"null among list elements", review_user_null, true},
      {"list elements need []", field("reviews.user", [](auto* m) { m->set_keyword("bob"); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.c, key, p, tok), c.expected) << c.what;

  qdrant::Filter f;
  *f.add_should() = field("document_id", [](auto* m) { m->set_integer(1); });
  *f.add_should() = field("purposes", [](auto* m) { m->set_keyword("note"); });
  *f.add_must_not() = field("text", [](auto* m) { m->set_text("proteins"); });
  // The first should condition fails (7 is not 1), the second holds through "note", and "proteins"
  // is absent from the text.
  EXPECT_TRUE(matches(f, key, p, tok));
  // Of the two conditions added next only the one for 7 holds, so one match falls short of two and
  // the filter fails although its other clauses still hold.
  f.mutable_min_should()->set_min_count(2);
  *f.mutable_min_should()->add_conditions() = field("document_id", [](auto* m) { m->set_integer(7); });
  *f.mutable_min_should()->add_conditions() = field("document_id", [](auto* m) { m->set_integer(9); });
  EXPECT_FALSE(matches(f, key, p, tok));
}

// validate_filter returns something truthy when it objects, so EXPECT_FALSE here means the filter
// is accepted.
TEST(Filter, ValidationNamesWhatIsUnsupported) {
  qdrant::Filter ok;
  *ok.add_must() = field("a", [](auto* m) { m->set_integer(1); });
  EXPECT_FALSE(validate_filter(ok));
  qdrant::Filter keyless;
  keyless.add_must()->mutable_field()->mutable_match()->set_integer(1);
  EXPECT_TRUE(validate_filter(keyless));
  // The added condition has none of its alternatives set.
  qdrant::Filter empty_condition;
  empty_condition.add_should();
  EXPECT_TRUE(validate_filter(empty_condition));
  // In order: an index inside the brackets, an empty segment, an unclosed bracket, a leading dot,
  // and a name following [] without a dot.
  for (const char* key : {"reviews[0].user", "a..b", "a[", ".a", "a[]b"}) {
    qdrant::Filter bad_key;
    *bad_key.add_must() = field(key, [](auto* m) { m->set_integer(1); });
    EXPECT_TRUE(validate_filter(bad_key)) << key;
  }
  qdrant::Filter bad_id;
  bad_id.add_must()->mutable_has_id()->add_has_id()->set_uuid("zz");
  EXPECT_TRUE(validate_filter(bad_id));
}

}  // namespace
}  // namespace vector_server
