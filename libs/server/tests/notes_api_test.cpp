// The note routes through the assembled router with real keys, a throwaway database,
// the real vector server, chunker and sparse embedder; embeddings come from the
// loopback model fake.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include "api_world.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/sparse.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"
#include "utils/str.hpp"

namespace api_test {
namespace {

// The suite's users, team and keys are static and shared by all tests, so the tests keep apart by
// giving each its own source ids (4101, 4201 and so on). A typical test gets a mapping from
// collection(), hangs notes below it with new_note(), then compares the database rows (chunk_rows)
// with the vector points (point_texts).
class NotesApi : public IndexingApiWorld {
 protected:
  // Hides the base class's static function of the same name, so the base setup has to be called
  // explicitly, before the members are made.
  static void SetUpTestSuite() {
    IndexingApiWorld::SetUpTestSuite();
    auto [user, key] = member("note-writer");
    writer_ = user;
    writer_key_ = key;
    team_ = default_team(user);
    auto [other, other_key] = member("note-outsider");
    outsider_key_ = other_key;
    (void)other;
  }

  // Asks for the mapping of a source and, through ensure_exits=true, has it created when absent.
  // In the returned object `id` is the mapping id that notes take as parent_id, and `knowledge_id`
  // is the knowledge base behind it.
  static json collection(const std::string& key, std::int64_t source, std::int64_t team) {
    auto r = call(http::verb::get,
                  "/note/collection/info?source_id=" + std::to_string(source) +
                      "&note_type=document&ensure_exits=true"
                      "&team_id=" +
                      std::to_string(team),
                  key);
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.j()["data"];
  }
  // Creates a note as the writer in the writer's team and returns its id. The request carries ids
  // as strings while the reply carries a number, hence the conversions both ways.
  static std::int64_t new_note(std::int64_t mapping, const std::string& content, const json& extra = json::object()) {
    json body{{"team_id", std::to_string(team_)},
              {"content", content},
              {"tags", json::array()},
              {"parent_id", std::to_string(mapping)},
              {"color", "red"}};
    // Merged last, so a key in `extra` replaces the default of the same name.
    body.update(extra);
    auto r = call(http::verb::post, "/note/new", writer_key_, body.dump());
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.j()["data"]["id"].get<std::int64_t>();
  }
  // The texts of a document id's points with the given purpose, by chunk index.
  static std::vector<std::string> point_texts(std::int64_t document_id, const std::string& purpose = "note") {
    qdrant::ScrollPoints req;
    req.set_collection_name(collection_);
    auto* f = req.mutable_filter()->add_must()->mutable_field();
    f->set_key("document_id");
    f->mutable_match()->set_integer(document_id);
    // Both conditions must hold. `purposes` is a list in the payload, and a keyword match on a
    // list is met when one of its elements equals the keyword.
    auto* p = req.mutable_filter()->add_must()->mutable_field();
    p->set_key("purposes");
    p->mutable_match()->set_keyword(purpose);
    // One page is read and no offset is followed, so a document with more than 1000 points would
    // come back cut short.
    req.set_limit(1000);
    req.mutable_with_payload()->set_enable(true);
    auto r = vectors_->client().scroll(req);
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::pair<std::int64_t, std::string>> items;
    for (const auto& pt : r->result()) {
      items.emplace_back(pt.payload().at("chunk_index").integer_value(), pt.payload().at("text").string_value());
    }
    // Scrolling does not return points by chunk index, so the pairs are sorted here, by index
    // first and by text on a tie. Two points left with the same index therefore both stay visible
    // to the caller.
    std::sort(items.begin(), items.end());
    std::vector<std::string> out;
    for (auto& [i, t] : items) out.push_back(t);
    return out;
  }
  // The chunk texts the database holds for a note, in chunk order. The rows are folded into one
  // JSON array so that a single value carries them; json_agg over no rows is NULL, which coalesce
  // turns into an empty array.
  static std::vector<std::string> chunk_rows(std::int64_t note) {
    auto texts =
        sql("SELECT coalesce(json_agg(chunk_text ORDER BY chunk_index)::text, '[]') FROM note_chunk WHERE note_id = " +
            std::to_string(note));
    return json::parse(texts).get<std::vector<std::string>>();
  }

  static inline std::int64_t writer_ = 0;
  static inline std::int64_t team_ = 0;
  static inline std::string writer_key_;
  // Key of a user who is not in team_, used where a request has to be refused.
  static inline std::string outsider_key_;
};

TEST_F(NotesApi, CollectionMakesMappingAndNoteKnowledgeBase) {
  auto m = collection(writer_key_, 4101, team_);
  EXPECT_EQ(m["team_id"], team_);
  const auto kb = m["knowledge_id"].get<std::int64_t>();
  auto name = sql("SELECT name FROM knowledge_base WHERE id = " + std::to_string(kb));
  // The knowledge base name starts with the team and the writer, followed by exactly 36 more
  // characters. With team 7 and writer 3 the prefix would be "note_7_3_", 9 characters, and the
  // whole name 45 long.
  const std::string prefix = "note_" + std::to_string(team_) + "_" + std::to_string(writer_) + "_";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.size(), prefix.size() + 36);
  EXPECT_EQ(sql("SELECT purpose::text FROM knowledge_base WHERE id = " + std::to_string(kb)), "note");
  // The same source is found again, not made twice.
  EXPECT_EQ(collection(writer_key_, 4101, team_)["id"], m["id"]);
  // Another team's mapping is neither returned nor in the way of the caller's own.
  auto outsider_team = default_team(std::stoll(sql("SELECT id FROM users WHERE name = 'note-outsider'")));
  // Uses the same source id as the writer's mapping on purpose: a lookup by source alone would
  // hand back the writer's mapping here.
  auto theirs = collection(outsider_key_, 4101, outsider_team);
  EXPECT_NE(theirs["id"], m["id"]);
}

// Follows one note through creation, update, failed update, emptying, and a second note through
// deletion, checking after each step that rows and points still agree. The second note and a
// planted document point show that each step touches nothing but its own note.
TEST_F(NotesApi, NoteRowsAndPointsFollowItsContent) {
  auto m = collection(writer_key_, 4201, team_);
  const auto mapping = m["id"].get<std::int64_t>();
  const auto kb = m["knowledge_id"].get<std::int64_t>();
  const auto note = new_note(mapping, "Graph neural networks learn on molecules.");
  const auto other = new_note(mapping, "An unrelated remark on tea.");
  // A document chunk point that happens to carry the note's id as its document id.
  auto payload = vector_db::to_payload({{"team_id", team_},
                                        {"knowledge_base_id", kb},
                                        {"user_id", writer_},
                                        {"document_id", note},
                                        {"chunk_index", 0},
                                        {"text", "document text"},
                                        {"file_name", "f"},
                                        {"section_name", ""},
                                        {"purposes", {"knowledge_qa"}}});
  // The vectors are mere filler, because point_texts() selects by payload and does not search by
  // similarity.
  ASSERT_TRUE(vectors_->client().insert_points(
      collection_, {vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload, std::vector<float>(8, 0.5f),
                                                {{1}, {1.0f}})}));

  // With the planted point present, equality also shows that the purpose filter separates the two
  // kinds of point that share this document id.
  EXPECT_EQ(point_texts(note), chunk_rows(note));
  EXPECT_EQ(chunk_rows(note), std::vector<std::string>{"Graph neural networks learn on molecules."});
  // The chunk id is the MD5 of the chunk's text, and a short note makes a single chunk with index
  // 0, so the row reads as the digest followed by ":0".
  EXPECT_EQ(sql("SELECT chunk_id || ':' || chunk_index FROM note_chunk WHERE note_id = " + std::to_string(note)),
            utils::str::md5sum("Graph neural networks learn on molecules.") + ":0");

  test_support::LogCapture log;
  auto updated = call(http::verb::put, "/note/update/" + std::to_string(note), writer_key_,
                      json{{"content", "Transformers read long papers."}}.dump());
  ASSERT_EQ(updated.status, 200u) << updated.body;
  EXPECT_TRUE(log.contains("remove all note chunks for " + std::to_string(note)));
  EXPECT_EQ(updated.j()["data"]["note"]["content"], "Transformers read long papers.");
  // Exactly one text is expected: a leftover chunk of the old version would show up as a second
  // element.
  EXPECT_EQ(point_texts(note), std::vector<std::string>{"Transformers read long papers."});
  EXPECT_EQ(chunk_rows(note), point_texts(note));
  // The planted point shares the note's document id, so removing old chunks by document id alone
  // would have deleted it as well.
  EXPECT_EQ(point_texts(note, "knowledge_qa"), std::vector<std::string>{"document text"});
  EXPECT_EQ(point_texts(other), std::vector<std::string>{"An unrelated remark on tea."});

  // The embedder down: the request fails and the earlier version stays whole.
  test_support::FakeResponse down;
  down.status = 500;
  // Makes the embeddings endpoint answer with status 500, so that the next update fails while its
  // new text is being embedded.
  fake_->inject("embeddings", {down});
  auto failed = call(http::verb::put, "/note/update/" + std::to_string(note), writer_key_,
                     json{{"content", "Something else entirely."}}.dump());
  EXPECT_EQ(failed.status, 500u) << failed.body;
  // The old points and rows must both survive, so an update may not give up the earlier chunks for
  // good before the new embeddings are at hand.
  EXPECT_EQ(point_texts(note), std::vector<std::string>{"Transformers read long papers."});
  EXPECT_EQ(chunk_rows(note), point_texts(note));

  // Empty content is a valid update, not a missing field: the request succeeds and leaves the note
  // without chunks in either store.
  auto emptied =
      call(http::verb::put, "/note/update/" + std::to_string(note), writer_key_, json{{"content", ""}}.dump());
  ASSERT_EQ(emptied.status, 200u) << emptied.body;
  EXPECT_TRUE(point_texts(note).empty());
  EXPECT_TRUE(chunk_rows(note).empty());

  auto gone = call(http::verb::delete_, "/note/delete/" + std::to_string(other), writer_key_);
  ASSERT_EQ(gone.status, 200u) << gone.body;
  EXPECT_EQ(gone.j()["data"], true);
  EXPECT_TRUE(point_texts(other).empty());
  EXPECT_EQ(sql("SELECT count(*) FROM notes WHERE id = " + std::to_string(other)), "0");
  // Deleting the other note must leave this document point in place too, although the emptied note
  // has no points of its own any more.
  EXPECT_EQ(point_texts(note, "knowledge_qa"), std::vector<std::string>{"document text"});
}

// Sends the same request with both keys, so a refusal can be put down to the caller and not to a
// malformed path or body.
TEST_F(NotesApi, OutsidersReachNothing) {
  auto m = collection(writer_key_, 4301, team_);
  const auto mapping = std::to_string(m["id"].get<std::int64_t>());
  const auto note = std::to_string(new_note(std::stoll(mapping), "A private thought."));
  struct Case {
    http::verb method;
    std::string path;
    std::string body;
    // Expected status codes for the writer's key and for the outsider's key.
    unsigned writer, outsider;
  };
  // Leaves `content` out, which the route accepts: the writer gets 200 for this body.
  const std::string create =
      json{{"team_id", std::to_string(team_)}, {"tags", json::array()}, {"parent_id", mapping}, {"color", ""}}.dump();
  // The delete has to stay last, since the earlier cases use the same note. The collection lookup
  // names no team and answers the outsider with 404 instead of 403, as if the mapping did not
  // exist.
  const std::vector<Case> cases = {
      {http::verb::get, "/note/info/" + note, "", 200, 403},
      {http::verb::put, "/note/update/" + note, "{}", 200, 403},
      {http::verb::post, "/note/mapping/" + mapping + "/notes", R"({"tags":[],"color":[]})", 200, 403},
      {http::verb::post, "/note/mapping/" + mapping + "/tags", "{}", 200, 403},
      {http::verb::post, "/note/new", create, 200, 403},
      {http::verb::get, "/note/collection/info?source_id=4301&note_type=document&ensure_exits=false", "", 200, 404},
      {http::verb::delete_, "/note/delete/" + note, "", 200, 403},
  };
  for (const auto& c : cases) {
    // The outsider goes first, while the note still exists; after the writer's own delete the
    // outsider's request would no longer test access to an existing note.
    EXPECT_EQ(call(c.method, c.path, outsider_key_, c.body).status, c.outsider) << c.path;
    auto r = call(c.method, c.path, writer_key_, c.body);
    EXPECT_EQ(r.status, c.writer) << c.path << " " << r.body;
  }
}

// Cases that break two rules at once pin down which check answers first: an outsider with repeated
// tags gets 403, and a repeated tag under a missing parent gets the tag error.
TEST_F(NotesApi, CreationChecksAccessThenTagsThenTheParent) {
  auto m = collection(writer_key_, 4351, team_);
  const auto mapping = std::to_string(m["id"].get<std::int64_t>());
  auto [stranger, stranger_key] = member("note-stranger");
  const auto stranger_team = default_team(stranger);
  // A mapping that exists but belongs to another team, which must be told apart from a missing
  // one: 403 here, against 400 for parent 987655.
  const auto foreign = std::to_string(collection(stranger_key, 4352, stranger_team)["id"].get<std::int64_t>());
  // The team is the writer's in every body, so an outsider is refused for that team whatever
  // parent is given.
  auto body = [&](const std::string& parent, const json& tags) {
    return json{{"team_id", std::to_string(team_)}, {"tags", tags}, {"parent_id", parent}, {"color", ""}}.dump();
  };
  // The logged text for repeated tags lists the distinct tags seen, not the whole input: a, b, a
  // is reported as {"a", "b"}, and x, x as {"x"}.
  const struct {
    const char* name;
    std::string key;
    std::string body;
    unsigned status;
    std::string message;
    std::string log;  // an ERROR line the refusal writes, if any
  } cases[] = {
      // An outsider learns nothing of the team's mappings, existing or not.
      {"outsider, missing parent", outsider_key_, body("987655", json::array()), 403, "Permission denied.", ""},
      {"outsider, existing parent", outsider_key_, body(mapping, {"a", "a"}), 403, "Permission denied.", ""},
      {"repeated tag", writer_key_, body(mapping, {"a", "b", "a"}), 400, "duplicate tag",
       R"(duplicate tag, {"a", "b"})"},
      {"repeated tag, missing parent", writer_key_, body("987655", {"x", "x"}), 400, "duplicate tag",
       R"(duplicate tag, {"x"})"},
      {"missing parent", writer_key_, body("987655", {"a"}), 400, "parent not found", "create note, parent 987655 not found"},
      {"another team's mapping", writer_key_, body(foreign, json::array()), 403, "Permission denied.", ""},
  };
  // Taken before the refusals and compared after them, to show that none of them left a row
  // behind.
  const auto notes = sql("SELECT count(*) FROM notes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    auto r = call(http::verb::post, "/note/new", c.key, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.message(), c.message);
    if (!c.log.empty()) EXPECT_TRUE(log.contains(c.log));
    // Both storing steps log a line with this beginning, so a count of zero means the refusal came
    // before either of them.
    EXPECT_EQ(log.count_prefix("save note into"), 0u);
  }
  EXPECT_EQ(sql("SELECT count(*) FROM notes"), notes);

  // Tags that differ in case or by a blank are distinct; a stored note says both steps.
  test_support::LogCapture log;
  auto made = call(http::verb::post, "/note/new", writer_key_, body(mapping, {"a", "A", "a "}));
  ASSERT_EQ(made.status, 200u) << made.body;
  EXPECT_EQ(made.j()["data"]["tags"], json({"a", "A", "a "}));
  const auto messages = log.messages();
  // Position of the first message equal to `m`, or the number of messages when there is none. That
  // is why the second check below is needed: with 5 messages, an absent vector line would yield 5
  // and still satisfy the first comparison. Together they prove that both lines exist and that the
  // database step comes first.
  const auto at = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) - messages.begin(); };
  EXPECT_LT(at("save note into data base"), at("save note into vector base"));
  EXPECT_LT(at("save note into vector base"), static_cast<std::ptrdiff_t>(messages.size()));
}

// Pins the status and wording for malformed input on each route, since the routes differ in how
// they report it: some wrap the message in the JSON envelope, others send it as plain text.
TEST_F(NotesApi, ReadersAnswerWithTheirTexts) {
  // Has to exist before the table runs, because the %2B4401 case expects to find it.
  auto m = collection(writer_key_, 4401, team_);
  const auto mapping = std::to_string(m["id"].get<std::int64_t>());
  const std::string team = std::to_string(team_);
  struct Case {
    http::verb method;
    std::string path;
    std::string body;
    std::string content_type;
    unsigned status;
    // Compared as a prefix, so a case may leave out the tail of a long message.
    std::string text;  // the start of the envelope message, or of the plain body
    // Tells whether the text is looked for in the envelope's message or in the raw body.
    bool envelope;
  };
  // Columns count from 1 and point at the end of the offending token: in {"team_id":5 the 5 is
  // column 12, and the second "team_id" key ends at column 24. In a query a bare + decodes to a
  // blank and is no digit, while %2B decodes to a plus sign, which the number parser accepts.
  // 9223372036854775808 is one more than the largest signed 64-bit integer, so it is reported as
  // too large and not as a bad digit.
  const std::vector<Case> cases = {
      {http::verb::post, "/note/new", R"({"team_id":")" + team + R"(","tags":[],"parent_id":")" + mapping + R"("})",
       "application/json", 422, "Failed to deserialize the JSON body into the target type: missing field `color`",
       true},
      {http::verb::post, "/note/new", R"({"team_id":5,"tags":[],"parent_id":"1","color":""})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: team_id: invalid type: integer `5`, expected a string "
       "at line 1 column 12",
       true},
      {http::verb::post, "/note/new", R"({"team_id":"1","team_id":"1","tags":[],"parent_id":"1","color":""})",
       "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `team_id` at line 1 column 24", true},
      {http::verb::post, "/note/new", R"(["1",null,null,null,[],"1",null,null])", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 8, expected struct CreateNoteRequest "
       "with 9 elements at line 1 column 37",
       true},
      {http::verb::post, "/note/new", "{}", "text/plain", 415, "Expected request with `Content-Type: application/json`",
       true},
      {http::verb::post, "/note/new", R"({"team_id":"7a","tags":[],"parent_id":"1","color":""})", "application/json",
       400, "Bad request.", true},
      {http::verb::post, "/note/mapping/new", R"({"note_type":"document","source_id":"5","team_id":")" + team + "\"}",
       "application/json", 422, "Failed to deserialize the JSON body into the target type: source_id: invalid type",
       false},
      {http::verb::post, "/note/mapping/" + mapping + "/notes", R"({"tags":[]})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `color` at line 1 column 11", false},
      {http::verb::get, "/note/collection/info?source_id=+4401&note_type=document&ensure_exits=false", "", "", 400,
       "invalid digit found in string", true},
      {http::verb::get, "/note/collection/info?source_id=%2B4401&note_type=document&ensure_exits=false", "", "", 200,
       "Success query notes", true},
      {http::verb::get, "/note/collection/info?source_id=1&note_type=document&ensure_exits=true", "", "", 400,
       "Team ID is required when ensure_exits is true", true},
      {http::verb::get, "/note/collection/info?source_id=1&note_type=Document&ensure_exits=false", "", "", 400,
       "Failed to deserialize query string", false},
      {http::verb::get, "/note/info/7a", "", "", 400, "invalid digit found in string", true},
      {http::verb::get, "/note/info/9223372036854775808", "", "", 400, "number too large to fit in target type", true},
      {http::verb::put, "/note/update/%207", "{}", "application/json", 400, "invalid digit found in string", true},
      {http::verb::delete_, "/note/delete/987654", "", "", 404, "987654 not found", true},
      {http::verb::post, "/note/mapping/7a/tags", "{}", "application/json", 400, "invalid digit found in string", true},
      {http::verb::post, "/note/mapping/987654/tags", "{}", "application/json", 404, "note collection 987654 not found",
       true},
      {http::verb::post, "/note/mapping/987654/notes", R"({"tags":[],"color":[]})", "application/json", 500,
       "Note mapping not found", true},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, writer_key_, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << " -> " << r.body;
    const std::string got = c.envelope ? r.message() : r.body;
    // rfind with start position 0 can match at the very beginning alone, which makes this a
    // starts-with check.
    EXPECT_EQ(got.rfind(c.text, 0), 0u) << c.path << " " << c.body << " -> " << r.body;
  }
  // The duplicate check holds for updates as well; a real note is used so that the answer cannot
  // be about a missing one.
  const auto note = new_note(std::stoll(mapping), "x");
  auto dup = call(http::verb::put, "/note/update/" + std::to_string(note), writer_key_,
                  json{{"tags", {"a", "b", "a"}}}.dump());
  EXPECT_EQ(dup.status, 400u);
  EXPECT_EQ(dup.message(), "duplicate tag");
}

// Inserts notes directly by SQL to control their metadata, tags and creation times, then checks
// how the listing groups them, what each filter keeps, and which tags the mapping reports.
TEST_F(NotesApi, ListingGroupsByPageAndFiltersByBoundValues) {
  auto m = collection(writer_key_, 4501, team_);
  const auto mapping = m["id"].get<std::int64_t>();
  // Straight rows: pages 2, 2, none, 1, 2 in id order, created in id order.
  struct Row {
    std::string metadata, tags, color, content;
  };
  // The last content holds one quote and one backslash in the database; the doubled backslash is
  // C++ escaping.
  const std::vector<Row> rows = {{R"({"page_no":2})", "{a,b}", "red", "abc"},
                                 {R"({"page_no":2})", "{c}", "Red", "xabcx"},
                                 {R"({"page_no":"2"})", "NULL", "blue", "50% off"},
                                 {R"({"page_no":1})", "{b,c}", "red", "a_c"},
                                 {R"({"page_no":2.0})", "{Tag,tag}", "green", "it's \\ here"}};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const std::string tags = r.tags == "NULL" ? "NULL" : "'" + r.tags + "'";
    // Dollar quoting lets quotes and backslashes in the content pass unescaped. Each row is
    // created `i` seconds later than the one before, which fixes the creation order instead of
    // leaving it to the clock.
    ids.push_back(std::stoll(sql(
        "INSERT INTO notes (team_id, content, metadata, tags, created_by_user_id, color, parent_id, created_at) VALUES (" +
        std::to_string(team_) + ", $$" + r.content + "$$, '" + r.metadata + "', " + tags + ", " +
        std::to_string(writer_) + ", '" + r.color + "', " + std::to_string(mapping) + ", now() + interval '" +
        std::to_string(i) + " second') RETURNING id")));
  }
  // Returns the note ids in the nested shape of the reply, one inner vector per group, so both the
  // grouping and the order can be compared.
  auto list = [&](const json& filter) {
    auto r = call(http::verb::post, "/note/mapping/" + std::to_string(mapping) + "/notes", writer_key_, filter.dump());
    EXPECT_EQ(r.status, 200u) << r.body;
    std::vector<std::vector<std::int64_t>> groups;
    // Kept in a named variable because looping over a member of the temporary that j() returns
    // would read a destroyed object.
    const json reply = r.j();
    for (const auto& g : reply["data"]["notes"]) {
      groups.emplace_back();
      for (const auto& n : g) groups.back().push_back(n["id"].get<std::int64_t>());
    }
    return groups;
  };
  using G = std::vector<std::vector<std::int64_t>>;
  // Runs: page 2 (ids 1, 2), none (id 3: "2" is no page), page 1 (id 4), none (id 5: 2.0
  // is no page); pageless runs stay apart and last.
  EXPECT_EQ(list({{"tags", json::array()}, {"color", json::array()}}),
            (G{{ids[3]}, {ids[0], ids[1]}, {ids[2]}, {ids[4]}}));
  struct Case {
    json filter;
    std::vector<std::int64_t> kept;
  };
  // A tag filter keeps notes sharing at least one tag: {a, b} keeps {a,b} and {b,c}. Colours and
  // tags are case-sensitive, so "red" leaves out "Red". The substring acts as a LIKE pattern over
  // the whole content: "abc" misses "xabcx" until percent signs surround it, "a_c" also matches
  // "abc", and a backslash makes the next character literal. The last case shows that quotes in
  // the value stay data and simply match nothing.
  const std::vector<Case> cases = {
      {{{"tags", {"a", "b"}}, {"color", json::array()}}, {ids[0], ids[3]}},
      {{{"tags", json::array()}, {"color", {"red"}}}, {ids[0], ids[3]}},
      {{{"tags", {"tag"}}, {"color", json::array()}}, {ids[4]}},
      {{{"tags", json::array()}, {"color", json::array()}, {"substring", "abc"}}, {ids[0]}},
      {{{"tags", json::array()}, {"color", json::array()}, {"substring", "%abc%"}}, {ids[0], ids[1]}},
      {{{"tags", json::array()}, {"color", json::array()}, {"substring", "a_c"}}, {ids[0], ids[3]}},
      {{{"tags", json::array()}, {"color", json::array()}, {"substring", "50\\% off"}}, {ids[2]}},
      {{{"tags", json::array()}, {"color", json::array()}, {"substring", "it's \\\\ here"}}, {ids[4]}},
      {{{"tags", json::array()}, {"color", json::array()}, {"substring", "' OR 1=1 --"}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> got;
    // Grouping was checked above; here only membership counts, so the groups are flattened and
    // sorted to match the ascending ids in `kept`.
    for (const auto& g : list(c.filter)) got.insert(got.end(), g.begin(), g.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.kept) << c.filter.dump();
  }
  auto tags = call(http::verb::post, "/note/mapping/" + std::to_string(mapping) + "/tags", writer_key_, "{}");
  ASSERT_EQ(tags.status, 200u) << tags.body;
  auto got = tags.j()["data"].get<std::vector<std::string>>();
  std::sort(got.begin(), got.end());
  // Each tag comes once although b and c occur in two notes, the note with NULL tags adds nothing,
  // and Tag and tag stay separate. The sort is by byte value, which puts the capital first.
  EXPECT_EQ(got, (std::vector<std::string>{"Tag", "a", "b", "c", "tag"}));
  // page_no as replied.
  auto info = call(http::verb::put, "/note/update/" + std::to_string(ids[3]), writer_key_, "{}");
  ASSERT_EQ(info.status, 200u) << info.body;
  EXPECT_EQ(info.j()["data"]["note"]["page_no"], 1);
  EXPECT_EQ(info.j()["data"]["note"]["created_at"].get<std::string>().back(), 'Z');
}

// Runs every operation for each kind of caller. Creating and reading follow team membership,
// whereas updating and deleting take the note's creator or a system administrator: even a team
// manager gets 403.
TEST_F(NotesApi, AccessFollowsTheCallersStanding) {
  auto [manager, manager_key] = member("note-manager");
  auto [reader, reader_key] = member("note-collaborator");
  auto [admin, admin_key] = member("note-admin");
  // The administrator is not added to the writer's team, so that row's access comes from this flag
  // and not from membership.
  sql("UPDATE users SET system_admin = true WHERE id = " + std::to_string(admin) + " RETURNING id");
  sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + std::to_string(manager) + ", " +
      std::to_string(team_) + ", '{TeamManager}'), (" + std::to_string(reader) + ", " + std::to_string(team_) +
      ", '{Collaborator}') RETURNING user_id");
  auto m = collection(writer_key_, 4601, team_);
  const auto mapping = std::to_string(m["id"].get<std::int64_t>());
  const std::string create =
      json{{"team_id", std::to_string(team_)}, {"tags", json::array()}, {"parent_id", mapping}, {"color", ""}}.dump();
  enum Op { New, Get, Update, Delete, Notes, Tags, Info };
  struct Row {
    std::string who;
    std::string key;
    // Whether the row's requests run with the configuration in Local mode, where even the outsider
    // is let through everywhere.
    bool local;
    // Expected status for each operation; it is read with at(), so a row that leaves one out
    // throws instead of passing unnoticed.
    std::map<Op, unsigned> status;
  };
  const std::vector<Row> rows = {
      {"creator",
       writer_key_,
       false,
       {{New, 200}, {Get, 200}, {Update, 200}, {Delete, 200}, {Notes, 200}, {Tags, 200}, {Info, 200}}},
      {"team manager",
       manager_key,
       false,
       {{New, 200}, {Get, 200}, {Update, 403}, {Delete, 403}, {Notes, 200}, {Tags, 200}, {Info, 200}}},
      {"collaborator",
       reader_key,
       false,
       {{New, 200}, {Get, 200}, {Update, 403}, {Delete, 403}, {Notes, 200}, {Tags, 200}, {Info, 200}}},
      {"outsider",
       outsider_key_,
       false,
       {{New, 403}, {Get, 403}, {Update, 403}, {Delete, 403}, {Notes, 403}, {Tags, 403}, {Info, 404}}},
      {"system administrator",
       admin_key,
       false,
       {{New, 200}, {Get, 200}, {Update, 200}, {Delete, 200}, {Notes, 200}, {Tags, 200}, {Info, 200}}},
      {"outsider in Local mode",
       outsider_key_,
       true,
       {{New, 200}, {Get, 200}, {Update, 200}, {Delete, 200}, {Notes, 200}, {Tags, 200}, {Info, 200}}},
  };
  for (const auto& row : rows) {
    // Each row works on a note of its own, written by the creator; delete comes last.
    const auto note = std::to_string(new_note(std::stoll(mapping), "Owned by the creator."));
    // The mode belongs to the configuration of the whole process, so it is switched after the
    // creator's note is written and set back once the row's requests are done; otherwise later
    // rows and tests would run in Local mode.
    conf::update_config([&](conf::Config& c) { c.mode = row.local ? conf::Mode::Local : conf::Mode::Server; });
    // Kept as a list because the order matters: the note must still exist for the get and the
    // update, so the delete closes the row.
    const std::vector<std::tuple<Op, http::verb, std::string, std::string>> ops = {
        {New, http::verb::post, "/note/new", create},
        {Get, http::verb::get, "/note/info/" + note, ""},
        {Update, http::verb::put, "/note/update/" + note, R"({"content":"Changed by someone."})"},
        {Notes, http::verb::post, "/note/mapping/" + mapping + "/notes", R"({"tags":[],"color":[]})"},
        {Tags, http::verb::post, "/note/mapping/" + mapping + "/tags", "{}"},
        {Info, http::verb::get, "/note/collection/info?source_id=4601&note_type=document&ensure_exits=false", ""},
        {Delete, http::verb::delete_, "/note/delete/" + note, ""},
    };
    for (const auto& [op, method, path, body] : ops) {
      auto r = call(method, path, row.key, body);
      EXPECT_EQ(r.status, row.status.at(op)) << row.who << " " << path << " -> " << r.body;
    }
    conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
    // A refused update or delete changed nothing.
    if (row.status.at(Delete) != 200) {
      // In the table a caller refused the delete is also refused the update, so the creator's
      // original text must still be there, in the row and in the points alike.
      EXPECT_EQ(sql("SELECT content FROM notes WHERE id = " + note), "Owned by the creator.") << row.who;
      EXPECT_EQ(point_texts(std::stoll(note)), std::vector<std::string>{"Owned by the creator."}) << row.who;
    } else {
      EXPECT_EQ(sql("SELECT count(*) FROM notes WHERE id = " + note), "0") << row.who;
      EXPECT_TRUE(point_texts(std::stoll(note)).empty()) << row.who;
    }
  }
}

// Sends four updates of one note at the same time. Which one wins is left open; what must hold is
// that the note's text, its chunk rows and its points all come from the same update.
TEST_F(NotesApi, ConcurrentUpdatesEndOnOneVersion) {
  auto m = collection(writer_key_, 4701, team_);
  const auto note = new_note(m["id"].get<std::int64_t>(), "The first version.");
  // Each text is expected to make a single chunk, so a mixture of two updates shows as an extra or
  // a differing element.
  const std::vector<std::string> versions = {"Alpha wording of the remark.",
                                             "Beta wording, somewhat longer than alpha.", "Gamma.",
                                             "Delta wording with more words in it than the others."};
  // The interleaving of the threads varies from run to run, so several rounds give a clash more
  // chances to appear.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> writers;
    for (const auto& v : versions) {
      writers.emplace_back([&, v] {
        auto r =
            call(http::verb::put, "/note/update/" + std::to_string(note), writer_key_, json{{"content", v}}.dump());
        EXPECT_EQ(r.status, 200u) << r.body;
      });
    }
    // All writers must be done before the stores are read, and the threads use the local `note` by
    // reference.
    for (auto& t : writers) t.join();
    // The stored content names the winner. If it were "Gamma." while the points still held the
    // Alpha text, or both, the comparisons below would fail.
    const std::string content = sql("SELECT content FROM notes WHERE id = " + std::to_string(note));
    EXPECT_EQ(chunk_rows(note), std::vector<std::string>{content}) << "round " << round;
    EXPECT_EQ(point_texts(note), std::vector<std::string>{content}) << "round " << round;
  }
}

// Searches with the dense and sparse vectors of the second sentence and expects that sentence's
// note on top, although a document point with the same text and vectors lies in the collection.
TEST_F(NotesApi, HybridQueryFindsTheNotesChunkFirst) {
  auto m = collection(writer_key_, 4801, team_);
  const auto mapping = m["id"].get<std::int64_t>();
  const std::vector<std::string> sentences = {"Protein folding predicted from amino acid sequences.",
                                              "Dark matter halos shape galaxy rotation curves.",
                                              "Sourdough starters ferment with wild yeast."};
  std::vector<std::int64_t> notes;
  for (const auto& s : sentences) notes.push_back(new_note(mapping, s));
  // A document point with the very same text must not answer a note query.
  auto dense = model_hub::generate_embedding_batch(model_hub::EmbeddingModel::from_config(), {sentences[1]});
  // Each result is asserted before it is dereferenced, since ASSERT leaves the test while EXPECT
  // would go on to use a failed value.
  ASSERT_TRUE(dense) << dense.error().full_text();
  auto embedder = model_hub::sparse_model_inst();
  ASSERT_TRUE(embedder) << embedder.error().full_text();
  auto sparse = (*embedder)->embed(std::vector<std::string>{sentences[1]});
  ASSERT_TRUE(sparse) << sparse.error().message;
  auto payload = vector_db::to_payload({{"team_id", team_},
                                        {"knowledge_base_id", m["knowledge_id"]},
                                        {"user_id", writer_},
                                        {"document_id", 1},
                                        {"chunk_index", 0},
                                        {"text", sentences[1]},
                                        {"file_name", "f"},
                                        {"section_name", ""},
                                        {"purposes", {"knowledge_qa"}}});
  // Stored with the very vectors used for the query, so by similarity this point is as good a
  // match as the note; its purpose is what sets it apart.
  ASSERT_TRUE(vectors_->client().insert_points(
      collection_, {vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload, dense->front(),
                                                {sparse->front().indices, sparse->front().values})}));

  qdrant::QueryPoints req;
  req.set_collection_name(collection_);
  // The query is nested: two inner searches, dense and sparse, deliver up to 10 candidates each,
  // this level fuses them into one list of up to 10, and the outer request filters and cuts to 3.
  auto* hybrid = req.add_prefetch();
  auto* d = hybrid->add_prefetch();
  d->mutable_query()->mutable_nearest()->mutable_dense()->mutable_data()->Add(dense->front().begin(),
                                                                              dense->front().end());
  // Names the stored vector to search; the sparse branch does the same with its own name, since
  // each point carries both kinds.
  d->set_using_("dense");
  d->set_limit(10);
  auto* sp = hybrid->add_prefetch();
  auto* sv = sp->mutable_query()->mutable_nearest()->mutable_sparse();
  sv->mutable_indices()->Add(sparse->front().indices.begin(), sparse->front().indices.end());
  sv->mutable_values()->Add(sparse->front().values.begin(), sparse->front().values.end());
  sp->set_using_("sparse");
  sp->set_limit(10);
  // Reciprocal rank fusion combines the lists by rank and not by raw score, so dense and sparse
  // scores need no common scale. A point ranked high in both lists comes out on top.
  hybrid->mutable_query()->set_fusion(qdrant::RRF);
  hybrid->set_limit(10);
  req.mutable_query()->set_fusion(qdrant::RRF);
  // Keeps document points out of the answer; without it the planted point could take the first
  // place.
  auto* purpose = req.mutable_filter()->add_must()->mutable_field();
  purpose->set_key("purposes");
  purpose->mutable_match()->set_keyword("note");
  req.set_limit(3);
  req.mutable_with_payload()->set_enable(true);
  auto found = vectors_->client().query(req);
  ASSERT_TRUE(found) << found.error().text();
  // Guards result(0) below, which needs at least one hit.
  ASSERT_FALSE(found->result().empty());
  const auto& top = found->result(0).payload();
  // Index 1 matches the sentence the query vectors were made from; the text check then shows that
  // the payload belongs to that same chunk.
  EXPECT_EQ(top.at("document_id").integer_value(), notes[1]);
  EXPECT_EQ(top.at("text").string_value(), sentences[1]);
  for (const auto& hit : found->result())
    EXPECT_EQ(hit.payload().at("purposes").list_value().values(0).string_value(), "note");
}

}  // namespace
}  // namespace api_test
