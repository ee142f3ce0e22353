// The runtime's records as text and JSON: events (frame text, value, row, reader), plan
// records read from model JSON5, passages rendered into prompts, and the turn's metadata
// accessors.
#include "arvelle/passage.hpp"
#include "arvelle/tasks/thought.hpp"
#include "harness.hpp"
#include "utils/str.hpp"

namespace {

using namespace arvelle_test;
using tasks::SearchVerify;
using tasks::Thought;

// The values are picked to expose mistakes: 9007199254740993 is 2^53 + 1, which a double would
// round to ...992, the JSON keys arrive unsorted, the error holds quotes and a line break, and the
// metadata holds a non-ASCII letter.
Event sample_event() {
  return EventBuilder()
      .event(EventType::OnAgentError)
      .name("arvelle")
      .data(EventData{"", nullptr, nlohmann::json::parse(R"({"b":1,"a":2})"), false, std::string("boom \"x\"\n")})
      .session_id(9007199254740993)
      .run_id(*parse_uuid("0d2f4d8e-1c3b-4f5a-9e6d-7a8b9c0d1e2f"))
      .parent_id(std::nullopt)
      .task_id(std::nullopt)
      .metadata(nlohmann::json::parse(R"({"z":[1],"a":"ü"})"))
      .build();
}

TEST(Records, EventTextValueAndRow) {
  const auto e = sample_event();
  // The text form keeps a fixed field order, so "show" comes before "error" and "event" before
  // "data". Only the nested JSON values have sorted keys: {"b":1,"a":2} comes out as
  // {"a":2,"b":1}.
  EXPECT_EQ(
      e.serialize(),
      R"({"event":"onAgentError","name":"arvelle","data":{"action":"","content":null,"metadata":{"a":2,"b":1},)"
      R"("show":false,"error":"boom \"x\"\n"},"session_id":9007199254740993,)"
      R"("run_id":"0d2f4d8e-1c3b-4f5a-9e6d-7a8b9c0d1e2f","parent_id":null,"task_id":null,"metadata":{"a":"ü","z":[1]}})");
  // The value form is an nlohmann object, which sorts keys at each level. The same event therefore
  // starts with "data" here and must not be compared with serialize() as text.
  EXPECT_EQ(e.to_value().dump(),
            R"({"data":{"action":"","content":null,"error":"boom \"x\"\n","metadata":{"a":2,"b":1},"show":false},)"
            R"("event":"onAgentError","metadata":{"a":"ü","z":[1]},"name":"arvelle","parent_id":null,)"
            R"("run_id":"0d2f4d8e-1c3b-4f5a-9e6d-7a8b9c0d1e2f","session_id":9007199254740993,"task_id":null})");
  auto row = e.to_row();
  // The status follows from the event type. Null content becomes an empty string in the row, and
  // the error text is found under metadata.data.error, not in the error_message column.
  EXPECT_EQ(row.status.value, seaorm_db::entities::MessageStatus::Failed);
  EXPECT_EQ(row.action.value, std::optional<std::string>(""));
  EXPECT_EQ(row.content.value, "");
  EXPECT_FALSE(row.error_message.has_value());
  EXPECT_EQ(row.metadata.value["data"]["error"], "boom \"x\"\n");
  std::string framed = "data: ";
  // append_to adds behind what the string already holds. The error's line break must leave as the
  // two characters \n, because a raw one would end the "data: " line early.
  e.append_to(framed);
  EXPECT_EQ(framed, "data: " + e.serialize());
  EXPECT_EQ(framed.find_first_of("\r\n"), std::string::npos);
  auto back = Event::deserialize_text(e.serialize());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, e);
}

// A stream's pieces render what the whole event would: the frame shared once, each
// content escaped on its own.
TEST(Records, StreamPieceMatchesWholeEvent) {
  // Not const, because the loop gives it each content in turn. Its first content, answer "q", is
  // none of the loop's values, so a frame that kept the content it was made from would fail the
  // comparisons.
  auto whole = EventBuilder()
                   .event(EventType::OnAgentStream)
                   .name("general_qa")
                   .data(EventData{"answer \"q\"", nullptr, nlohmann::json::parse(R"({"y":[1,"ä"],"b":null})"), true,
                                   std::nullopt})
                   .session_id(42)
                   .run_id(*parse_uuid("0d2f4d8e-1c3b-4f5a-9e6d-7a8b9c0d1e2f"))
                   .parent_id(*parse_uuid("1d2f4d8e-1c3b-4f5a-9e6d-7a8b9c0d1e2f"))
                   .task_id(3)
                   .metadata(nlohmann::json::parse(R"({"z":{"history":["a\\b"]},"a":"\u00fc"})"))
                   .build();
  // Made once before the loop and shared by all the pieces, so nothing that belongs to one content
  // may end up in it.
  const auto frame = std::make_shared<const PieceFrame>(whole);
  // Each content takes another path through the escaping: nothing, a leading space, quotes, a
  // backslash, control characters, multi-byte text. The byte 0xff is not valid UTF-8, and
  // nlohmann's dump throws on it by default, so both ways of rendering must handle it, and alike.
  for (const std::string content : {std::string(""), std::string(" t1"), std::string("say \"hi\""),
                                    std::string("back\\slash"), std::string("ctl \x01\x1f\n\t\r\b\f"),
                                    std::string("non-ASCII ü 日本 🙂"), std::string("bad \xff utf-8")}) {
    whole.data.content = content;
    const auto piece = Event::piece(frame, content);
    EXPECT_EQ(piece.serialize(), whole.serialize()) << content;
    // A stream frame appends the text to its opening: one line, whatever the content holds.
    std::string framed = "data: ";
    // The second argument leaves no trace in the text: the result is still the prefix followed by
    // the serialized event.
    piece.append_to(framed, 2);
    EXPECT_EQ(framed, "data: " + whole.serialize()) << content;
    EXPECT_EQ(framed.find_first_of("\r\n"), std::string::npos) << content;
    EXPECT_EQ(piece.to_value(), whole.to_value()) << content;
    EXPECT_EQ(piece.event, whole.event);
    EXPECT_EQ(piece.data.content, whole.data.content);
  }
}

TEST(Records, EventReaderTable) {
  const std::string data = R"({"action":"a","content":null,"metadata":{},"show":true})";
  const std::string id = R"("0d2f4d8e-1c3b-4f5a-9e6d-7a8b9c0d1e2f")";
  // The event is pasted in as raw JSON, so a caller brings its own quotes and can pass an object
  // too. The extra text starts with a comma and lands after the metadata: ,"name":"twice" makes a
  // second "name" key.
  auto object = [&](const std::string& event, const std::string& extra) {
    return R"({"event":)" + event + R"(,"name":"n","data":)" + data + R"(,"session_id":1,"run_id":)" + id +
           R"(,"metadata":{})" + extra + "}";
  };
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // An event type reads as a string or as an object whose value is null. Unknown fields are
  // skipped but a repeated one is refused, metadata must be there while parent_id may be absent,
  // and 2147483648 is one more than an i32 holds. The array form goes by position and needs all
  // eight elements, with null for an absent parent or task.
  const Case cases[] = {
      {object(R"("onToolEnd")", ""), ""},
      {object(R"({"onToolEnd":null})", ""), ""},
      {object(R"({"onToolEnd":1})", ""), "invalid type"},
      {object(R"({})", ""), "invalid type"},
      {object(R"("OnToolEnd")", ""),
       "unknown variant `OnToolEnd`, expected one of `onAgentStart`, `onAgentStream`, "
       "`onAgentEnd`, `onAgentError`, `onToolStart`, `onToolEnd`, `onToolError`"},
      {object(R"("onToolEnd")", R"(,"extra":[1,2])"), ""},
      {object(R"("onToolEnd")", R"(,"task_id":2147483648)"), "expected i32"},
      {object(R"("onToolEnd")", R"(,"name":"twice")"), "duplicate field `name`"},
      {R"({"event":"onToolEnd","name":"n","data":)" + data + R"(,"session_id":1.5,"run_id":)" + id +
           R"(,"metadata":{}})",
       "invalid type"},
      {R"({"event":"onToolEnd","name":"n","data":)" + data + R"(,"session_id":1,"run_id":)" + id + "}",
       "missing field `metadata`"},
      {R"(["onToolEnd","n",)" + data + R"(,1,)" + id + R"(,null,null,{}])", ""},
      {R"(["onToolEnd","n",)" + data + R"(,1,)" + id + R"(,null,{}])",
       "invalid length 7, expected struct Event with 8 elements"},
      {R"(["onToolEnd","n",)" + data + R"(,1,)" + id + R"(,null,null,{},1])", "invalid length 9"},
      {"7", "invalid type"},
  };
  // Errors are compared by a part of their text, so a message may say more than the table does.
  // Each readable case is an onToolEnd event without a parent, which lets one pair of checks serve
  // them all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto e = Event::deserialize_text(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(e.has_value()) << e.error();
      EXPECT_EQ(e->event, EventType::OnToolEnd);
      EXPECT_FALSE(e->parent_id.has_value());
    } else {
      ASSERT_FALSE(e.has_value());
      EXPECT_NE(e.error().find(c.error), std::string::npos) << e.error();
    }
  }
}

TEST(Records, PlanReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    // Compared with the dump of to_value(), so its keys are in sorted order whatever order the
    // input had.
    std::string value;  // the value form of what reads; empty: neither record reads
    bool search_verify = false;
  };
  // Numbers are cut toward zero and held within i32: 2.9 gives 2, -1.5 gives -1, 1e12 gives
  // 2147483647 and NaN gives 0. A skipped key must still parse, so 99999999999999999999, beyond 64
  // bits, fails the whole text. Infinity is accepted in metadata but dumps as null, since JSON has
  // no such number.
  const Case cases[] = {
      {"json5 with comments, trailing commas, bare keys",
       "// plan\n{thought: 'x', /* steps */ tasks: [{id: 1, task: \"t\", dep: [], function: 'llm', function_paras: {llm_query: 'q',},},],}",
       R"({"metadata":null,"tasks":[{"dep":[],"function":"llm","function_paras":{"llm_query":"q"},"id":1,"task":"t"}],"thought":"x"})"},
      {"search function as an object",
       R"({"thought":"","tasks":[{"id":1,"task":"t","dep":[2],"function":{"search":null},"function_paras":null}]})",
       R"({"metadata":null,"tasks":[{"dep":[2],"function":"search","function_paras":null,"id":1,"task":"t"}],"thought":""})"},
      {"function object holding 1",
       R"({"thought":"","tasks":[{"id":1,"task":"t","dep":[],"function":{"search":1},"function_paras":0}]})", ""},
      {"capitalised function",
       R"({"thought":"","tasks":[{"id":1,"task":"t","dep":[],"function":"Search","function_paras":0}]})", ""},
      {"ids 2.9, -1.5, 1e12, NaN",
       R"({"thought":"","tasks":[{"id":2.9,"task":"a","dep":[-1.5,1e12,NaN],"function":"llm","function_paras":0}]})",
       R"({"metadata":null,"tasks":[{"dep":[-1,2147483647,0],"function":"llm","function_paras":0,"id":2,"task":"a"}],"thought":""})"},
      {"id as a string",
       R"({"thought":"","tasks":[{"id":"1","task":"a","dep":[],"function":"llm","function_paras":0}]})", ""},
      {"dep as a number", R"({"thought":"","tasks":[{"id":1,"task":"a","dep":1,"function":"llm","function_paras":0}]})",
       ""},
      {"missing function_paras", R"({"thought":"","tasks":[{"id":1,"task":"a","dep":[],"function":"llm"}]})", ""},
      {"repeated key",
       R"({"thought":"","tasks":[{"id":1,"id":2,"task":"a","dep":[],"function":"llm","function_paras":0}]})", ""},
      {"unknown key too large", R"({"thought":"","tasks":[],"extra":99999999999999999999})", ""},
      {"unknown key skipped",
       R"({"thought":"","tasks":[],"extra":{"deep":[1,"x"]},"search_queries":["q"],"criteria":[]})",
       R"({"metadata":null,"tasks":[],"thought":""})"},
      {"array form", R"(["x", [], null])", R"({"metadata":null,"tasks":[],"thought":"x"})"},
      {"short array form", R"(["x", []])", ""},
      {"search null", R"({"search":null})", ""},
      {"search and verify", R"({search_queries: ['a'], criteria: ['c'],})",
       R"({"criteria":["c"],"original_query":null,"search_queries":["a"]})", true},
      {"prose around", "Sure: {\"thought\":\"\",\"tasks\":[]}", ""},
      {"string literal", R"("just text")", ""},
      {"hex and infinity held", R"({"thought":"","tasks":[],"metadata":{"h":0x1F,"i":Infinity,"f":1.5}})",
       R"({"metadata":{"f":1.5,"h":31,"i":null},"tasks":[],"thought":""})"},
      {"signed hex", R"({"thought":"","tasks":[],"metadata":-0x1})", ""},
  };
  // Both readers get the same text, because a model's answer may be either record and the reader
  // that accepts it tells which.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto thought = Thought::read(c.text);
    auto plan = SearchVerify::read(c.text);
    if (c.value.empty()) {
      EXPECT_FALSE(thought.has_value());
      EXPECT_FALSE(plan.has_value());
      // EXPECT_FALSE lets the test go on after a failure, and error() may only be called when
      // there is no value.
      if (!thought) {
        EXPECT_TRUE(thought.error().display().starts_with("Json5Error: "));
      }
    } else if (c.search_verify) {
      // A text with neither thought nor tasks must be refused here, or a search-and-verify plan
      // would be taken for an empty thought.
      EXPECT_FALSE(thought.has_value());
      ASSERT_TRUE(plan.has_value()) << plan.error().display();
      EXPECT_EQ(plan->to_value().dump(), c.value);
    } else {
      ASSERT_TRUE(thought.has_value()) << thought.error().display();
      EXPECT_EQ(thought->to_value().dump(), c.value);
    }
  }
  // to_text() keeps the record's own field order, with thought first and metadata last, unlike the
  // sorted to_value(). The free-form function_paras are still sorted, so b, a becomes a, b.
  auto step = Thought::read(
      R"({"thought":"t","tasks":[{"id":1,"task":"a","dep":[],"function":"llm","function_paras":{"b":1,"a":2}}]})");
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(
      step->to_text(),
      R"({"thought":"t","tasks":[{"id":1,"task":"a","dep":[],"function":"llm","function_paras":{"a":2,"b":1}}],"metadata":null})");
}

TEST(Records, PassagesWithinTheBudget) {
  using passage::Document;
  // Neither document has a passage number, so they are numbered by position, starting at 1.
  std::vector<Document> docs = {{"x", std::nullopt, "a", {}}, {"y", std::nullopt, "b", {}}};
  EXPECT_EQ(
      passage::as_passages(docs, 10000),
      "<passages>\n<passage id=1>\n<content>a</content>\n</passage>\n\n<passage id=2>\n<content>b</content>\n</passage>\n</passages>");
  // With no documents, or a budget that none fits, the outer tags remain around an empty body, so
  // the prompt keeps its shape.
  EXPECT_EQ(passage::as_passages({}, 100), "<passages>\n\n</passages>");
  EXPECT_EQ(passage::as_passages(docs, 0), "<passages>\n\n</passages>");
  // A stored passage number counts from zero and is printed one higher: 7 appears as id=8 below,
  // whatever the document's position.
  docs[1].passage_id = 7;
  // The budget is measured with this same function over the whole block, tags included, so this
  // length is the smallest budget that lets the first block in.
  const auto first = utils::str::calculate_length("<passage id=1>\n<content>a</content>\n</passage>");
  // Exactly the budget: the first block stays, the separator after it too.
  EXPECT_EQ(passage::as_passages(docs, first),
            "<passages>\n<passage id=1>\n<content>a</content>\n</passage>\n\n\n</passages>");
  EXPECT_NE(passage::as_passages(docs, 10000).find("<passage id=8>"), std::string::npos);
  // A repeated key replaces the earlier value, v1 by v. Metadata is also laid over the document's
  // own fields in to_json(), so a "text" entry hides the real text.
  auto d = Document{"id1", 3, "text", {}}.push_metadata("k", "v1");
  d = std::move(d).push_metadata("k", "v").push_metadata("text", "replaced");
  EXPECT_EQ(d.to_json(), nlohmann::json::parse(R"({"id":"id1","passage_id":3,"text":"replaced","k":"v"})"));
}

TEST(Records, MetadataAccessorsReadOnlyTheirOwnType) {
  load_config();
  AgentCtxParams p = params(1, 12);
  p.kb_ids = {3, 5};
  p.limit = 20;
  auto [ctx, rx] = AgentContext::with_params(p, new_run_id(), std::nullopt, std::nullopt);
  EXPECT_TRUE(ctx->search_web());
  EXPECT_EQ(ctx->limit(), 20);
  EXPECT_EQ(ctx->offset(), std::nullopt);
  EXPECT_EQ(ctx->meta_i64_array("kb_ids"), (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(ctx->meta_i64_array("doc_ids"), std::nullopt);  // empty array
  EXPECT_EQ(ctx->meta_i64_array("team_id"), std::nullopt);  // not an array
  EXPECT_EQ(ctx->meta_string("intention"), "general_qa");
  // The key exists but holds a number. The accessors do not convert, so a wrong type reads like an
  // absent value.
  EXPECT_EQ(ctx->meta_string("team_id"), std::nullopt);
  EXPECT_EQ(ctx->original_message(), "hello");
  // The default counts only when the key is absent: slow_search is stored as false and stays false
  // despite the default true, while "missing" takes it.
  EXPECT_FALSE(ctx->meta_bool("slow_search", true));
  EXPECT_TRUE(ctx->meta_bool("missing", true));
  const auto keys = ctx->metadata();
  // The keys are sorted, so the alphabetically first one leads, not the first one set.
  EXPECT_EQ(keys.begin().key(), "deep_search");
  // A long-document message is stored as an array of its text and ids, not as a string.
  // original_message() therefore finds nothing, though the metadata still holds the whole message.
  p.agent.original_message = ArvelleMsg{ArvelleMsg::LongDoc{"summarise", {4}}};
  auto [long_doc, long_rx] = AgentContext::with_params(p, new_run_id(), std::nullopt, std::nullopt);
  EXPECT_EQ(long_doc->original_message(), std::nullopt);
  EXPECT_EQ(long_doc->metadata()["original_message"], nlohmann::json::parse(R"(["summarise",[4]])"));
  // The text is cut at the first match, so later separators stay in the result. A match at the
  // very end gives an empty string, which differs from nullopt for no match, and an empty
  // separator matches at the start and returns everything.
  EXPECT_EQ(get_text_after_substring("a>>b>>c", ">>"), "b>>c");
  EXPECT_EQ(get_text_after_substring("ab>>", ">>"), "");
  EXPECT_EQ(get_text_after_substring("ab", ">>"), std::nullopt);
  EXPECT_EQ(get_text_after_substring("ab", ""), "ab");
}

}  // namespace
