// Chat turns through the assembled router over a real database, the real agents and the
// chat model fake: the event stream's frames, sessions made or checked, what the caller
// may not put into a turn, keep-alive frames, interruption, and a reader that goes away.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "arvelle/core/agents/planner_agent.hpp"
#include "chat_world.hpp"
#include "test_support/fake_http.hpp"
#include "utils/utf8.hpp"

namespace {

using namespace server;
using chat_test::Streamed;
using nlohmann::json;
using test_support::ChatReply;

// Runs chat turns and the chat session routes through the router, checking both what the caller
// receives and what the database then holds. A typical test signs up its own users, scripts the
// model fake with on_chat, sends a request with one of their keys and compares the frames or the
// answer body with rows read through sql. The fake, the router and the registry of running turns
// are static, so they carry over from one test to the next. A turn runs on a pool that outlives
// its request, which is why several tests wait for the registry to empty before they end or go on.
class ChatTurns : public chat_test::ChatWorld {};

// No session_id is sent, so the turn has to open a session itself; the frames are checked first,
// then the rows they should have left.
TEST_F(ChatTurns, ATurnOpensASessionAndStreamsItsEventsInOrder) {
  auto [owner, key] = member("turn-owner");
  const std::string team = std::to_string(default_team(owner));
  fake_->on_chat([](const test_support::ChatCall&) { return ChatReply::streamed({"Forty", " two", " it", " is"}); });
  std::string message;
  // 150 characters of two UTF-8 bytes each, 300 bytes in all: more than the 100 that the title is
  // cut to, whichever way that is counted, so the title check below does see a cut.
  for (int i = 0; i < 150; ++i) message += "é";
  auto r = turn(key, {{"team_id", team}, {"message", message}, {"stream", true}, {"intention", "general_qa"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.content_type, "text/event-stream");
  for (const auto& f : r.frames) {
    EXPECT_EQ(f.rfind("data: ", 0), 0u) << f;
    // The first newline must already be the closing pair, so a frame holds one data line and one
    // event. For "data: {}\n\n" the size is 10 and the first newline stands at 8, which is size -
    // 2.
    EXPECT_TRUE(f.ends_with("\n\n") && f.find('\n') == f.size() - 2) << f;
  }
  auto events = r.events();
  // Stops the test here when events are missing, as front() and back() below may not be called on
  // an empty vector.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front()["event"], "onAgentStart");
  EXPECT_EQ(events.front()["name"], "arvelle");
  EXPECT_EQ(events.back()["event"], "onAgentEnd");
  // The deltas carry their own leading spaces, so plain joining must give the sentence back; a
  // lost or swapped delta would show.
  EXPECT_EQ(joined_deltas(events), "Forty two it is");

  // The owner was signed up by this test and has sent one turn, so the query needs no further
  // condition to find the session.
  const std::string session = sql("SELECT id FROM chat_sessions WHERE created_by_user_id = " + std::to_string(owner));
  EXPECT_EQ(sql("SELECT title FROM chat_sessions WHERE id = " + session),
            std::string(::utils::utf8::prefix(message, 100)));
  // Joins two columns into one text to check both at once: category "chat" followed by the empty
  // metadata object "{}".
  EXPECT_EQ(sql("SELECT category::text || metadata::text FROM chat_sessions WHERE id = " + session), "chat{}");
  // Deltas are streamed but not stored. The other events are counted here and must match the
  // session's rows in chat_messages one for one: ten events with four deltas among them would mean
  // six rows.
  std::size_t stored = 0;
  for (const auto& e : events) {
    // The event carries the id as a JSON number; get throws if it turns into a string, so the type
    // is held here as well as the value.
    EXPECT_EQ(std::to_string(e["session_id"].get<std::int64_t>()), session);
    if (e["event"] != "onAgentStream") ++stored;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM chat_messages WHERE session_id = " + session), std::to_string(stored));
  // Lets the turn leave the registry, so that it is not counted by a later test that calls
  // running_turns.
  EXPECT_TRUE(wait_until_no_turn_runs());
}

// Keep-alive frames carry no event and are skipped by events(), so this test looks for them in the
// raw frames.
TEST_F(ChatTurns, ASilentModelGetsOneKeepAliveBeforeItsFirstToken) {
  auto [owner, key] = member("turn-silent");
  const std::string team = std::to_string(default_team(owner));
  fake_->on_chat([](const test_support::ChatCall&) {
    auto reply = ChatReply::streamed({"late", " answer"});
    // Long enough for one keep-alive frame and too short for a second. The count below depends on
    // this delay and the server's interval together, so a change to either may need a change to
    // the other.
    reply.delay = std::chrono::seconds(6);
    return reply;
  });
  auto r = turn(key, {{"team_id", team}, {"message", "hello?"}, {"stream", true}, {"intention", "general_qa"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  std::vector<std::size_t> keep_alive;
  for (std::size_t i = 0; i < r.frames.size(); ++i)
    if (r.frames[i] == ":\n\n") keep_alive.push_back(i);
  ASSERT_EQ(keep_alive.size(), 1u);
  // Makes sure a frame follows the keep-alive before the next line indexes it.
  ASSERT_LT(keep_alive[0] + 1, r.frames.size());
  // Six is the length of "data: ". That the very next event is a delta shows that the silence fell
  // after the opening events and before the first token.
  EXPECT_EQ(json::parse(r.frames[keep_alive[0] + 1].substr(6))["event"], "onAgentStream");
  EXPECT_EQ(joined_deltas(r.events()), "late answer");
}

// Ids the caller may not read are dropped from the lists without an error: the turn still answers
// 200, and the metadata of its events shows what was left.
TEST_F(ChatTurns, ListsAreCutToWhatTheCallerMayRead) {
  auto [owner, key] = member("turn-lists");
  auto [other, other_key] = member("turn-lists-other");
  const auto team = default_team(owner);
  const auto foreign_team = default_team(other);
  const auto mine = add_base(team, owner);
  const auto theirs = add_base(foreign_team, other);
  fake_->on_chat([](const test_support::ChatCall&) { return ChatReply::streamed({"ok"}); });
  // Next to the caller's own ids the lists name those of another user, and team_ids also holds
  // "x", which is no number. A bad entry in this list is dropped like a foreign one, unlike in
  // doc_ids, where the refusal test expects 400.
  auto r = turn(key, {{"team_id", std::to_string(team)},
                      {"message", "which?"},
                      {"stream", true},
                      {"intention", "general_qa"},
                      {"team_ids", {std::to_string(team), std::to_string(foreign_team), "x"}},
                      {"user_ids", {std::to_string(owner), std::to_string(other)}},
                      {"knowledge_base_ids", {std::to_string(mine), std::to_string(theirs)}}});
  ASSERT_EQ(r.status, 200u) << r.body;
  auto events = r.events();
  // Without this the loop below would pass on an empty stream.
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    // The request gives ids as text and the metadata holds numbers, so the expected arrays are
    // built from the integers.
    EXPECT_EQ(e["metadata"]["team_ids"], json::array({team}));
    EXPECT_EQ(e["metadata"]["user_ids"], json::array({owner}));
    EXPECT_EQ(e["metadata"]["kb_ids"], json::array({mine}));
    EXPECT_EQ(e["metadata"]["user_id"], owner);
  }
  EXPECT_TRUE(wait_until_no_turn_runs());
}

// Sends a table of bad requests and checks that they are answered with a plain body, open no
// session and leave no turn in the registry.
TEST_F(ChatTurns, RefusedTurnsWriteNothing) {
  const auto people = cast("turn-refused");
  const std::string key = people.key("owner"), admin_key = people.key("admin");
  const std::string team = std::to_string(people.team);
  const std::string foreign_team = std::to_string(people.other_team);
  // A session in the stranger's team, where the owner has no place. The query returns its id as
  // text, the form in which session_id is sent.
  const std::string theirs = sql("INSERT INTO chat_sessions (id, team_id, title, created_by_user_id) VALUES (880001, " +
                                 foreign_team + ", 't', " + std::to_string(people.id("stranger")) + ") RETURNING id");
  // Counted after the insert above, so that this row is part of the number compared at the end.
  const std::string sessions_before = sql("SELECT count(*) FROM chat_sessions");
  // Starts from a body that would be accepted and replaces or adds only the fields given, so that
  // a case fails for the one reason it names. base({}) changes nothing.
  auto base = [&](json extra) {
    json b = {{"team_id", team}, {"message", "hi"}, {"stream", true}};
    for (auto& [k, v] : extra.items()) b[k] = v;
    return b.dump();
  };
  // The message is the expected beginning of the answer's message, not necessarily all of it.
  struct Case {
    std::string key;
    std::string body;
    unsigned status;
    std::string message;
  };
  // A body of the wrong JSON shape gives 422, an unusable value or broken JSON 400, a team or
  // session out of reach 403. An unknown session gets the same 403 as a foreign one, even for the
  // administrator, so the answer does not tell whether it exists. 9223372036854775808 is one more
  // than the largest signed 64-bit number. The last bodies are partly written by hand because a
  // json object cannot hold the same key twice and dump() throws on the byte 0xff, which is not
  // valid UTF-8.
  const std::vector<Case> cases = {
      {key, base({{"message", " \n\t "}}), 400, "Message is required."},
      {key, base({{"intention", "long_doc_qa"}, {"doc_ids", json::array()}}), 400,
       "Doc ids is required for LongDocQa intention."},
      {key, base({{"intention", "long_doc_qa"}, {"doc_ids", {"12", "x"}}}), 400, "Document ids must be numeric."},
      {key, base({{"session_id", theirs}, {"team_id", foreign_team}}), 403, "Permission denied."},
      {key, base({{"session_id", theirs}}), 403, "Permission denied."},
      {key, base({{"session_id", "9123456789"}}), 403, "Permission denied."},
      {admin_key, base({{"session_id", "9123456789"}}), 403, "Permission denied."},
      {key, base({{"session_id", " 12"}}), 403, "Permission denied."},
      {key, base({{"team_id", foreign_team}}), 403, "Permission denied."},
      {key, base({{"team_id", "+12a"}}), 400, "team id is not a i64: invalid digit found in string"},
      {key, base({{"team_id", "9223372036854775808"}}), 400, "team id is not a i64: number too large to fit in target type"},
      {key, base({{"page", 0}}), 400, "page must be at least 1"},
      {key, base({{"page_size", 100000}}), 400, "page_size must be between 1 and 1000"},
      {key, base({{"team_id", 12}}), 422,
       "Failed to deserialize the JSON body into the target type: team_id: invalid type: integer `12`, expected a string"},
      {key, base({{"stream", nullptr}}), 422,
       "Failed to deserialize the JSON body into the target type: stream: invalid type: null, expected a boolean"},
      {key, base({{"doc_ids", {1}}}), 422,
       "Failed to deserialize the JSON body into the target type: doc_ids[0]: invalid type: integer `1`"},
      {key, base({{"intention", "chit_chat"}}), 422,
       "Failed to deserialize the JSON body into the target type: intention: unknown variant `chit_chat`"},
      {key, R"({"team_id":")" + team + R"(","message":"a","message":"b","stream":true})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `message`"},
      {key, R"({"team_id":")" + team + R"(","stream":true})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `message`"},
      {key, R"([")" + team + R"(","a",true])", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct AgentParams"},
      {key, base({}) + "x", 400, "Failed to parse the request body as JSON"},
      {key, "{\"team_id\":\"" + team + "\",\"message\":\"\xff\",\"stream\":true}", 400,
       "Failed to parse the request body as JSON"},
  };
  for (const auto& c : cases) {
    // turn_text sends the text untouched; turn takes a json value and could not carry the
    // malformed bodies.
    auto r = turn_text(c.key, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 200) << " -> " << r.body;
    EXPECT_TRUE(r.frames.empty());
    auto message = json::parse(r.body, nullptr, false).value("message", "");
    // rfind with position 0 only tests the start, so details that follow, such as a line and
    // column, are left open.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.body.substr(0, 200) << " -> " << r.body;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM chat_sessions"), sessions_before);
  EXPECT_EQ(running_turns(), 0u);
}

// Reads the turn on a second thread while this one sends the break requests, first with another
// user's key and then with the owner's.
TEST_F(ChatTurns, ABreakStopsTheTurnOnlyForItsUser) {
  auto [owner, key] = member("turn-break");
  auto [other, other_key] = member("turn-break-other");
  const std::string team = std::to_string(default_team(owner));
  fake_->on_chat([](const test_support::ChatCall&) {
    // 400 deltas at 25 ms each take about ten seconds, which leaves time for both break requests
    // while the turn still streams.
    std::vector<std::string> deltas(400, " word");
    auto reply = ChatReply::streamed(deltas);
    reply.delta_delay = std::chrono::milliseconds(25);
    return reply;
  });
  // The promises and flags stand before the future named reading on purpose. Its destructor waits
  // for the thread, so they outlive the lambda that refers to them, even when an ASSERT returns
  // early.
  std::promise<std::string> chat_id;
  std::promise<void> streaming;
  // A promise takes a value only once and throws on a second set_value, so the flags let just the
  // first matching frame through. Only the reading thread touches them.
  bool announced = false, started = false;
  auto reading = std::async(std::launch::async, [&] {
    return turn(key, {{"team_id", team}, {"message", "long one"}, {"stream", true}, {"intention", "general_qa"}},
                [&](const std::string& frame) {
                  // A keep-alive frame is not JSON and is passed over; returning true keeps the
                  // reader going.
                  if (frame.rfind("data: ", 0) != 0) return true;
                  auto e = json::parse(frame.substr(6));
                  // The run_id of the first event is the chat_id that the break route takes.
                  if (!announced) chat_id.set_value(e["run_id"].get<std::string>()), announced = true;
                  if (!started && e["event"] == "onAgentStream") streaming.set_value(), started = true;
                  return true;
                });
  });
  auto announcement = chat_id.get_future();
  // A refused turn sends no frames and would never fulfil the promise, so the wait has a limit
  // where a bare get() would hang.
  ASSERT_EQ(announcement.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const std::string id = announcement.get();
  // Waits for the first delta, so that the break arrives while the model is answering and not
  // during the start.
  ASSERT_EQ(streaming.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const std::string body = json{{"chat_id", id}}.dump();

  auto refused = call(http::verb::post, "/chat/chat/completion/break", other_key, body);
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_EQ(refused.message(), "Permission denied.");
  // The refused break must leave the turn in place. The registry is shared by the suite, so
  // exactly 1 also requires that no earlier turn is left in it.
  EXPECT_EQ(running_turns(), 1u);

  auto stopped = call(http::verb::post, "/chat/chat/completion/break", key, body);
  ASSERT_EQ(stopped.status, 200u) << stopped.body;
  EXPECT_EQ(stopped.j()["data"], "ok");
  EXPECT_EQ(stopped.message(), "Chat session deleted successfully.");

  // Returns once the stream has ended, which the break has to bring about; from here on the frames
  // are complete.
  auto r = reading.get();
  ASSERT_EQ(r.status, 200u);
  // The cancellation arrives as an event with an error text, not as a changed status, since 200
  // was already sent. How many runs report it is left open, so one is enough.
  std::size_t cancelled = 0;
  for (const auto& e : r.events())
    if (e["data"]["error"].is_string() &&
        e["data"]["error"].get<std::string>().rfind("Agent Or Tool is Cancelled, run_id: ", 0) == 0)
      ++cancelled;
  EXPECT_GE(cancelled, 1u);
  // " word" has five characters, so the whole reply would be 2000. Fewer proves that the answer
  // was cut short.
  EXPECT_LT(joined_deltas(r.events()).size(), 400u * 5);
  EXPECT_EQ(running_turns(), 0u);

  // A finished turn's id is no longer known, so repeating the break gives 404 even to its own
  // user.
  auto again = call(http::verb::post, "/chat/chat/completion/break", key, body);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(again.message(), "Task with id " + id + " not found");
  auto missing = call(http::verb::post, "/chat/chat/completion/break", key, R"({})");
  EXPECT_EQ(missing.status, 422u);
  EXPECT_EQ(missing.message(),
            "Failed to deserialize the JSON body into the target type: missing field `chat_id` at line 1 column 2");
}

// The reader stops at the first delta; the test then checks that the turn leaves the registry and
// that its outcome is stored although nobody reads it.
TEST_F(ChatTurns, AReaderThatGoesAwayEndsTheTurnAtItsNextSend) {
  auto [owner, key] = member("turn-gone");
  const std::string team = std::to_string(default_team(owner));
  fake_->on_chat([](const test_support::ChatCall&) {
    std::vector<std::string> deltas(400, " word");
    auto reply = ChatReply::streamed(deltas);
    // About four seconds of deltas, so the model has most of its answer still to send when the
    // reader leaves.
    reply.delta_delay = std::chrono::milliseconds(10);
    return reply;
  });
  // The callback returns false on the first frame that contains onAgentStream, which makes
  // stream_call stop reading and return what it has.
  auto r = turn(key, {{"team_id", team}, {"message", "go"}, {"stream", true}, {"intention", "general_qa"}},
                [](const std::string& frame) { return frame.find("onAgentStream") == std::string::npos; });
  ASSERT_EQ(r.status, 200u);
  EXPECT_TRUE(wait_until_no_turn_runs());
  // The top-level run ended however its last send went: its end or error row is stored.
  const std::string session = sql("SELECT id FROM chat_sessions WHERE created_by_user_id = " + std::to_string(owner));
  // The start row is excluded by its status, so the count must be exactly one: neither a missing
  // outcome nor an end row beside an error row.
  EXPECT_EQ(sql("SELECT count(*) FROM chat_messages WHERE session_id = " + session +
                " AND metadata->>'name' = 'arvelle' AND status <> 'started'"),
            "1");
}

}  // namespace

namespace {

// Builds one session of two turns, then reads it back through the history, info, list and model
// call routes as people with different rights.
TEST_F(ChatTurns, HistoryDetailsAndModelCallsAfterTwoTurns) {
  const auto people = cast("hist");
  const std::string key = people.key("owner"), admin_key = people.key("admin"), reader_key = people.key("reader"),
                    stranger_key = people.key("stranger");
  const std::string team = std::to_string(people.team);
  // A plain question, then a web-search turn in the same session: it plans a search (the
  // web and scholar search services are loopback stand-ins) and answers from what was found.
  test_support::FakeHttpServer web;
  // One server stands in for both search services and tells them apart by path: this one finds
  // nothing, the next returns a single result.
  web.route("GET", "/", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::json(R"({"code":200,"data":[]})");
  });
  web.route("GET", "/search.json", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::json(
        R"({"organic_results":[{"title":"Glaciers","link":"https://s.org/ice","snippet":"glaciers retreat yearly"}]})");
  });
  // The same handler serves planner and answer calls, told apart by the first message. The plan
  // has two tasks, a search and an answer that depends on it, so the answer call comes after the
  // search.
  fake_->on_chat([](const test_support::ChatCall& call) {
    if (call.body["messages"][0]["content"] == arvelle::agents::kPlannerPrompt)
      return ChatReply::text(
          R"({"thought":"t","tasks":[{"id":1,"task":"look up","dep":[],"function":"search","function_paras":)"
          R"({"core_words":[],"query":"glaciers","rewrite_zh":[],"rewrite_en":[],"chunk_offset":0,"chunk_num":5}},)"
          R"({"id":2,"task":"answer","dep":[1],"function":"llm","function_paras":{"llm_query":"<|original|>"}}]})");
    // The ending tells the turns apart: only the second turn's text contains "second", so it gets
    // "zebraquartz two" and the first "zebraquartz one". The word is split over two deltas, so no
    // single delta holds the term searched for later.
    return ChatReply::streamed(
        {"zebra", "quartz ", call.all_text().find("second") == std::string::npos ? "one" : "two"});
  });
  auto first =
      turn(key, {{"team_id", team}, {"message", "first question"}, {"stream", true}, {"intention", "general_qa"}});
  ASSERT_EQ(first.status, 200u) << first.body;
  // The event gives a number, while the requests below take the session id as text.
  const std::string session = std::to_string(first.events().front()["session_id"].get<std::int64_t>());
  ::setenv("JINA_SEARCH_URL", web.base_url().c_str(), 1);
  ::setenv("SERPAPI_URL", web.base_url().c_str(), 1);
  auto second = turn(key, {{"team_id", team},
                           {"session_id", session},
                           {"message", "second question"},
                           {"stream", true},
                           {"intention", "knowledge_qa"},
                           {"search_kb", false},
                           {"search_web", true}});
  ::unsetenv("JINA_SEARCH_URL");
  ::unsetenv("SERPAPI_URL");
  // The search addresses are unset before this check, because a failing ASSERT returns at once and
  // would leave them pointing at a server that ends with this test.
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(web.requests_to("/search.json").size(), 1u);
  bool searched = false;
  for (const auto& e : second.events()) searched = searched || (e["name"] == "web_search" && e["event"] == "onToolEnd");
  EXPECT_TRUE(searched);
  // The plan streams too; the answer comes last.
  EXPECT_TRUE(joined_deltas(second.events()).ends_with("zebraquartz two")) << joined_deltas(second.events());
  // The history is compared with row counts next, so both turns must have finished first.
  ASSERT_TRUE(wait_until_no_turn_runs());

  auto history = call(http::verb::post, "/chat/history", key, json{{"session_id", session}}.dump());
  ASSERT_EQ(history.status, 200u) << history.body;
  EXPECT_EQ(history.message(), "Chat history retrieved successfully.");
  const auto trees = history.j()["data"]["messages"];
  ASSERT_EQ(trees.size(), 2u);
  // The history groups rows by turn. The two groups together must hold as many events as the
  // session has rows, so that none is lost or listed twice.
  EXPECT_EQ(trees[0]["events"].size() + trees[1]["events"].size(),
            std::stoul(sql("SELECT count(*) FROM chat_messages WHERE session_id = " + session)));
  // Matching run ids show the order: the older turn comes first.
  EXPECT_EQ(trees[0]["events"][0]["metadata"]["run_id"], first.events().front()["run_id"]);
  bool stored_search = false;
  for (const auto& e : trees[1]["events"]) stored_search = stored_search || e["metadata"]["name"] == "web_search";
  EXPECT_TRUE(stored_search) << trees[1].dump().substr(0, 2000);
  // Pages count turns, not rows: two turns at the default size of 20 make one page.
  EXPECT_EQ(history.j()["data"]["pagination"], json::parse(R"({"page":1,"page_size":20,"total":2,"total_pages":1})"));
  // With one turn per page, page 2 holds the second turn and total_pages becomes 2.
  auto page2 =
      call(http::verb::post, "/chat/history", key, json{{"session_id", session}, {"page", 2}, {"page_size", 1}}.dump());
  ASSERT_EQ(page2.j()["data"]["messages"].size(), 1u);
  EXPECT_EQ(page2.j()["data"]["messages"][0]["events"][0]["metadata"]["run_id"], second.events().front()["run_id"]);
  EXPECT_EQ(page2.j()["data"]["pagination"]["total_pages"], 2);
  // A page given as text is not refused, but the pagination falls back to its defaults: page_size
  // reads 20 although 1 was sent.
  auto loose_page = call(http::verb::post, "/chat/history", key,
                         json{{"session_id", session}, {"page", "2"}, {"page_size", 1}}.dump());
  EXPECT_EQ(loose_page.j()["data"]["pagination"]["page_size"], 20);

  // who is a role of the cast and is turned into a key in the loop; message is again only the
  // expected beginning.
  struct Case {
    std::string who;
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    std::string message;
  };
  const std::string hist = json{{"session_id", session}}.dump();
  // Upper case on purpose: the answers hold the word in lower case, so the search has to ignore
  // case.
  const std::string llm = json{{"search_term", "ZEBRAQUARTZ"}}.dump();
  // A reader may see a session's info but not its history, while the manager may see both. An
  // unknown id gives the owner 400 and the administrator 404. The columns in the 422 messages
  // depend on the exact body: {"page":1} is ten characters long, hence column 10, so editing a
  // body means counting again.
  const std::vector<Case> cases = {
      {"owner", http::verb::get, "/chat/sessions/info/" + session, "", 200, "Chat session retrieved successfully."},
      {"manager", http::verb::get, "/chat/sessions/info/" + session, "", 200, "Chat session retrieved successfully."},
      {"reader", http::verb::get, "/chat/sessions/info/" + session, "", 200, "Chat session retrieved successfully."},
      {"stranger", http::verb::get, "/chat/sessions/info/" + session, "", 403, "Permission denied."},
      {"admin", http::verb::get, "/chat/sessions/info/+" + session, "", 200, "Chat session retrieved successfully."},
      {"owner", http::verb::get, "/chat/sessions/info/12a", "", 400, "invalid digit found in string"},
      {"owner", http::verb::get, "/chat/sessions/info/9123456789", "", 400, "Bad request."},
      {"admin", http::verb::get, "/chat/sessions/info/9123456789", "", 404, "Not Found"},
      {"manager", http::verb::post, "/chat/history", hist, 200, "Chat history retrieved successfully."},
      {"reader", http::verb::post, "/chat/history", hist, 403, "Permission denied."},
      {"stranger", http::verb::post, "/chat/history", hist, 403, "Permission denied."},
      {"admin", http::verb::post, "/chat/history", hist, 200, "Chat history retrieved successfully."},
      {"owner", http::verb::post, "/chat/history", json{{"session_id", session}, {"page", 0}}.dump(), 400,
       "page must be at least 1"},
      {"owner", http::verb::post, "/chat/history", json{{"session_id", session}, {"page_size", -1}}.dump(), 400,
       "page_size must be between 1 and 1000"},
      {"owner", http::verb::post, "/chat/history", R"({"page":1})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `session_id` at line 1 column 10"},
      {"owner", http::verb::post, "/chat/history", R"({"session_id":12})", 422,
       "Failed to deserialize the JSON body into the target type: session_id: invalid type: integer `12`, expected a string at line 1 column 16"},
      {"owner", http::verb::post, "/chat/llm_history", llm, 403, "Permission denied."},
      {"admin", http::verb::post, "/chat/llm_history", llm, 200, "LLM history retrieved successfully."},
      {"owner", http::verb::post, "/chat/sessions/list", "{}", 200, "Chat sessions retrieved successfully."},
      {"owner", http::verb::post, "/chat/sessions/list", R"({"created_by_user_id":"ab"})", 400,
       "invalid digit found in string"},
      {"owner", http::verb::post, "/chat/sessions/list", R"({"created_at_range":["2025-03-01"]})", 422,
       "Failed to deserialize the JSON body into the target type: created_at_range: invalid length 1, expected a tuple of size 2 at line 1 column 34"},
      {"owner", http::verb::post, "/chat/sessions/list", R"({"created_at_range":["2025-03-01",null]})", 400,
       "premature end of input: created_at_range takes times as YYYY-MM-DD HH:MM:SS"},
      {"owner", http::verb::post, "/chat/sessions/list", "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct ChatListQuery at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, people.key(c.who), c.body);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.path << " " << c.body << " -> " << r.body;
    EXPECT_EQ(r.message().rfind(c.message, 0), 0u) << c.who << " " << c.path << " -> " << r.body;
  }
  auto info = call(http::verb::get, "/chat/sessions/info/" + session, reader_key);
  // This route gives the id as text, whereas the session list further down gives a number.
  EXPECT_EQ(info.j()["data"]["id"], session);
  // The title comes from the message that opened the session; the second turn did not replace it.
  EXPECT_EQ(info.j()["data"]["title"], "first question");
  EXPECT_EQ(info.j()["data"]["created_at"].get<std::string>().back(), 'Z');

  // The term stands only in the answers: found in the raw responses, newest first.
  auto calls = call(http::verb::post, "/chat/llm_history", admin_key, llm);
  // One model call per turn answered with the term. The planner's call is not among them, as its
  // reply does not contain it.
  ASSERT_EQ(calls.j()["data"]["items"].size(), 2u) << calls.body;
  EXPECT_EQ(calls.j()["data"]["pagination"]["total"], 2);
  EXPECT_TRUE(calls.j()["data"]["items"][0]["id"].is_string());
  // Confirms that no stored prompt holds the term, so the two matches above can only come from the
  // responses.
  EXPECT_EQ(sql("SELECT count(*) FROM chat_llm_completions WHERE prompt_messages::text ILIKE '%zebraquartz%'"), "0");
  // In Local mode the owner may read the model calls, which gave 403 in the table above. The mode
  // belongs to the shared configuration, so it is set back before the result is checked.
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Local; });
  auto local = call(http::verb::post, "/chat/llm_history", key, llm);
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
  EXPECT_EQ(local.status, 200u) << local.body;

  // The reader did not create the session but finds it as a member of its team, and the title
  // matches regardless of case.
  auto listed =
      call(http::verb::post, "/chat/sessions/list", reader_key, R"({"title_like":"FIRST q","category":"chat"})");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  ASSERT_EQ(listed.j()["data"]["chat_session_list"].size(), 1u);
  EXPECT_EQ(std::to_string(listed.j()["data"]["chat_session_list"][0]["id"].get<std::int64_t>()), session);
  // For someone outside the team the session is simply absent: an empty list.
  auto hidden = call(http::verb::post, "/chat/sessions/list", stranger_key, R"({"title_like":"FIRST q"})");
  EXPECT_TRUE(hidden.j()["data"]["chat_session_list"].empty());
}

// Asks twice for the session of one document: the first call makes it, the second must return the
// same id under a different message.
TEST_F(ChatTurns, ADocumentSessionIsMadeOnceForItsTeamMembers) {
  auto [owner, key] = member("doc-owner");
  auto [stranger, stranger_key] = member("doc-stranger");
  const auto team = default_team(owner);
  const auto kb = add_base(team, owner);
  // The document row is inserted directly, as the route needs only its id and base, not an
  // uploaded file.
  const std::string doc =
      sql("INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, "
          "created_by_user_id) VALUES (" +
          std::to_string(kb) + ", 'a', 'file_upload', 'pdf', 'default', " + std::to_string(owner) + ") RETURNING id");
  const std::string body = json{{"doc_id", doc}, {"team_id", std::to_string(team)}}.dump();
  auto made = call(http::verb::post, "/chat/sessions/doc", key, body);
  ASSERT_EQ(made.status, 200u) << made.body;
  EXPECT_EQ(made.message(), "Create Doc ChatSession successfully");
  EXPECT_EQ(std::to_string(made.j()["data"]["doc_id"].get<std::int64_t>()), doc);
  EXPECT_EQ(made.j()["data"]["metadata"], json::object());
  auto again = call(http::verb::post, "/chat/sessions/doc", key, body);
  EXPECT_EQ(again.message(), "Get Doc ChatSession successfully");
  EXPECT_EQ(again.j()["data"]["id"], made.j()["data"]["id"]);
  EXPECT_EQ(call(http::verb::post, "/chat/sessions/doc", stranger_key, body).status, 403u);
  // The letter in doc_id fails the request with a general message that does not name the field.
  auto bad = call(http::verb::post, "/chat/sessions/doc", key, json{{"doc_id", "12a"}, {"team_id", "1"}}.dump());
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.message(), "Bad request.");
  auto plain = call(http::verb::post, "/chat/sessions/doc", key, json{{"doc_id", doc}}.dump());
  EXPECT_EQ(plain.status, 422u);
  // The raw body is compared because this refusal is plain text, not JSON with a message. Column
  // 14 is the length of a body like {"doc_id":"7"}, so the check holds only while the document's
  // id has a single digit.
  EXPECT_EQ(plain.body,
            "Failed to deserialize the JSON body into the target type: missing field `team_id` at line 1 column 14");
}

}  // namespace
