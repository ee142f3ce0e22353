// Sign-up, login and API keys through the assembled router over a real, migrated
// database and the real vector server: key sealing, switched-off keys refused at once,
// who may do what, user deletion with its points, and no secret in any log line.
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_world.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace server;
using nlohmann::json;

using api_test::Reply;

// Sends HTTP requests with call() and compares each reply with what sql() then finds in the
// database and count_points() in the vector server. Most tests start from member(), which yields a
// user's id and a working key for that user; the sign-up tests register through the routes
// themselves. Several tests are sequences in which a later request depends on rows left by an
// earlier one, so the order of steps inside them matters. Refusals are checked together with the
// state they must leave untouched. The last test stops the vector server and starts it again
// before its final count.
class UsersApi : public api_test::ApiWorld {};

// Follows one account from sign-up through two logins. Sign-up must create the default team and
// the membership but no key; the first login creates the key and the second has to return that
// same one.
TEST_F(UsersApi, SignUpLoginAndTheKeyIsKeptSealed) {
  // Capturing starts before sign-up so that the scan at the end covers each request that carries
  // the password or the key.
  test_support::LogCapture log;
  // The body carries an extra "email" member that the test expects to be accepted, so an unknown
  // field alone is no reason to refuse a sign-up.
  auto made = call(http::verb::post, "/user/new", "", R"({"name":"alice01","password":"s3cret-pass","email":"x"})");
  ASSERT_EQ(made.status, 200u) << made.body;
  // Ids travel as JSON strings, which is why this one can be joined into the SQL below without
  // conversion.
  const std::string id = made.j()["data"]["id"].get<std::string>();
  EXPECT_EQ(made.j()["data"]["system_admin"], false);
  EXPECT_EQ(sql("SELECT count(*) FROM teams WHERE created_by_user_id = " + id +
                " AND is_default AND name = 'default' AND description = 'default team'"),
            "1");
  // A one-element array casts to text as {SystemAdministrator} and the boolean as true, so a
  // single joined string checks both the role and the active flag.
  EXPECT_EQ(sql("SELECT roles::text || is_active::text FROM team_users WHERE user_id = " + id),
            "{SystemAdministrator}true");
  EXPECT_EQ(sql("SELECT count(*) FROM api_keys WHERE user_id = " + id), "0");

  // The body may also be an array, read by position: name first, then password. The second login
  // below sends the object form, and both must reach the same account.
  auto first = call(http::verb::post, "/user/auth/login", "", R"(["alice01","s3cret-pass"])");
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string key = first.j()["data"]["api_key"];
  EXPECT_EQ(first.j()["data"]["id"], id);
  EXPECT_EQ(first.message(), "Login successful");
  // Getting the same key back means the server must be able to recover it later, so storing only a
  // one-way digest would not be enough.
  auto second = call(http::verb::post, "/user/auth/login", "", R"({"name":"alice01","password":"s3cret-pass"})");
  EXPECT_EQ(second.j()["data"]["api_key"], key);
  EXPECT_EQ(sql("SELECT count(*) FROM api_keys WHERE user_id = " + id), "1");

  // The api_key column holds 64 lower-case hex digits, the length of a 256-bit value, and not the
  // key that was handed to the client.
  const std::string stored = sql("SELECT api_key FROM api_keys WHERE user_id = " + id);
  EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]{64}")));
  // Turning the whole row into JSON text searches all of its columns at once, so a column added
  // later is covered without changing this query.
  EXPECT_EQ(sql("SELECT count(*) FROM api_keys WHERE row_to_json(api_keys)::text LIKE '%" + key + "%'"), "0");
  // The recoverable copy is in api_key_enc: opening it with the fixture's seal must give exactly
  // the key the login returned.
  EXPECT_EQ(seal_->open(sql("SELECT api_key_enc FROM api_keys WHERE user_id = " + id)), key);

  auto info = call(http::verb::get, "/user/info/" + id, key);
  ASSERT_EQ(info.status, 200u) << info.body;
  EXPECT_EQ(info.j()["data"]["name"], "alice01");
  EXPECT_FALSE(info.j()["data"].contains("password"));

  // The stored form is searched for as well as the key, and "$2b$" is the prefix of a bcrypt hash,
  // so neither raw nor derived credentials may reach a message.
  for (const auto& e : log.events()) {
    EXPECT_EQ(e.message.find("s3cret-pass"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find(key), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find(stored), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("$2b$"), std::string::npos) << e.message;
  }
}

// Four logins race to create the account's first key. Whichever one wins, the others have to
// return its key instead of adding their own.
TEST_F(UsersApi, ConcurrentFirstLoginsShareOneKey) {
  const std::string creds = R"({"name":"racer01","password":"pass-word"})";
  ASSERT_EQ(call(http::verb::post, "/user/new", "", creds).status, 200u);
  std::vector<std::future<Reply>> logins;
  // std::launch::async forces real threads; a deferred task would run only inside get(), one after
  // another, and nothing would race. The lambdas borrow creds, which is declared before the
  // futures and so outlives them even if an assertion leaves the test early.
  for (int i = 0; i < 4; ++i)
    logins.push_back(
        std::async(std::launch::async, [&] { return call(http::verb::post, "/user/auth/login", "", creds); }));
  std::set<std::string> keys;
  for (auto& f : logins) {
    auto r = f.get();
    ASSERT_EQ(r.status, 200u) << r.body;
    keys.insert(r.j()["data"]["api_key"].get<std::string>());
  }
  EXPECT_EQ(keys.size(), 1u);
  // The row count adds something to the set: a losing login could return the shared key and still
  // leave a spare row behind.
  EXPECT_EQ(sql("SELECT count(*) FROM api_keys k JOIN users u ON u.id = k.user_id WHERE u.name = 'racer01'"), "1");
}

// Runs a table of refused sign-ups, then checks the length limits from the accepted side and
// repeats the password rules at login.
TEST_F(UsersApi, RequestsAreReadStrictlyAndValidated) {
  struct Case {
    std::string body;
    std::string content_type;
    unsigned status;
    std::string text;  // expected start of the body (plain) or of the envelope's message
  };
  // A body that is not JSON or breaks a value rule gets 400, valid JSON of the wrong shape 422,
  // and a wrong content type 415. Columns count bytes of the body from 1: {"name":"validname"} is
  // 20 bytes long, so the missing password is reported at column 20, where the object closes. In
  // the integer case the digits fill columns 32 to 37, and the error points at the last one.
  const std::vector<Case> cases = {
      {R"({"name":"abcd","password":"pass-word"})", "application/json", 400,
       "Validation error. name: Validation error: string must be at least 5 non-whitespace characters "
       "[{\"value\": String(\"abcd\")}]"},
      {R"({"name":"   ","password":"pass-word"})", "application/json", 400,
       "Validation error. name: Validation error: string cannot be empty"},
      {R"({"name":"validname","password":"12345"})", "application/json", 400,
       "Validation error. password: Validation error: password must be at least 6 characters [{}]"},
      {R"({"name":"validname","password":"ab\u0000cdef"})", "application/json", 400,
       "password must not contain a NUL character"},
      // bcrypt reads 72 bytes: a longer password is refused, never cut.
      {R"({"name":"validname","password":")" + std::string(73, 'p') + R"("})", "application/json", 400,
       "Validation error. password: Validation error: password must be at most 72 bytes [{}]"},
      {R"({"name":"validname","password":")" + std::string(5000, 'p') + R"("})", "application/json", 400,
       "Validation error. password: Validation error: password must be at most 72 bytes [{}]"},
      {R"({"name":"validname"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password` at line 1 column 20"},
      {R"({"name":"validname","password":123456})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: password: invalid type: integer, expected a string at "
       "line 1 column 37"},
      {R"({"name":"validname","name":"other","password":"pass-word"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `name` at line 1 column 26"},
      {R"(["validname"])", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct CreateUserRequest with 2 "
       "elements at line 1 column 13"},
      {"{", "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {R"({"name":"validname","password":"pass-word"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
  };
  for (const auto& c : cases) {
    auto r = call(http::verb::post, "/user/new", "", c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    // Some refusals are plain text and others use the JSON envelope, so message() is read only
    // when the body parses to an object.
    const std::string text = r.j().is_object() ? r.message() : r.body;
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // table may leave out the tail of a long message.
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.body << " -> " << text;
    // The integer case sends 123456 as the password. Its error may name the type it met but must
    // not quote the value.
    EXPECT_EQ(r.body.find("123456"), std::string::npos) << r.body;
  }
  // Most refused bodies use this name, so a zero count shows that none of them stored a user
  // before failing.
  EXPECT_EQ(sql("SELECT count(*) FROM users WHERE name = 'validname'"), "0");
  // Bytes, not characters: three umlauts make a 6-byte name and password; two make 4 bytes.
  EXPECT_EQ(call(http::verb::post, "/user/new", "", R"({"name":"äöü","password":"äöü"})").status, 200u);
  EXPECT_EQ(call(http::verb::post, "/user/new", "", R"({"name":"äö","password":"pass-word"})").status, 400u);
  // The password differs from the first sign-up's, so the name alone decides that this is a
  // duplicate.
  auto dup = call(http::verb::post, "/user/new", "", R"({"name":"äöü","password":"other-pass"})");
  EXPECT_EQ(dup.status, 409u);
  EXPECT_EQ(dup.message(), "Username duplicate error. äöü");
  // 72 bytes are taken whole, and only they open the account.
  const std::string longest(72, 'q');
  ASSERT_EQ(call(http::verb::post, "/user/new", "", R"({"name":"longpass","password":")" + longest + R"("})").status,
            200u);
  EXPECT_EQ(
      call(http::verb::post, "/user/auth/login", "", R"({"name":"longpass","password":")" + longest + R"("})").status,
      200u);
  // substr(1) leaves 71 bytes, which is within the limits, so the refusal has to come from
  // comparing the password and not from validating it. If the stored hash ignored the last byte,
  // this login would succeed.
  EXPECT_EQ(
      call(http::verb::post, "/user/auth/login", "", R"({"name":"longpass","password":")" + longest.substr(1) + R"("})")
          .status,
      401u);
  // A NUL in the password at login is refused without verifying.
  EXPECT_EQ(call(http::verb::post, "/user/auth/login", "", R"({"name":"äöü","password":"äöü\u0000x"})").status, 400u);
  EXPECT_EQ(call(http::verb::post, "/user/auth/login", "", R"({"name":"äöü","password":"wrong-pass"})").message(),
            "Authentication failed");
  // An unknown name gets the same 401 as the wrong password for "longpass" above, so the status
  // does not tell whether the account exists.
  EXPECT_EQ(call(http::verb::post, "/user/auth/login", "", R"({"name":"nobody-here","password":"wrong-pass"})").status,
            401u);
}

// Takes keys out of use in three ways, by flag, by expiry and by deletion, and tries the first two
// on the very next request.
TEST_F(UsersApi, SwitchedOffExpiredOrDeletedKeysAreRefusedAtOnce) {
  auto [user, key] = member("keeper01");
  const std::string key_id = sql("SELECT id FROM api_keys WHERE user_id = " + std::to_string(user));
  // Using the key successfully first proves that the later 401 comes from the switch. It also
  // means that a lookup remembered from this request would show up as a wrong 200.
  ASSERT_EQ(call(http::verb::get, "/user/list", key).status, 200u);
  // The key switches itself off: the request is authorised while the key is still active, and its
  // reply still shows the key in clear.
  auto off = call(http::verb::put, "/api_key/update/" + key_id, key, R"({"is_active":false})");
  ASSERT_EQ(off.status, 200u) << off.body;
  EXPECT_EQ(off.j()["data"]["is_active"], false);
  EXPECT_EQ(off.j()["data"]["api_key"], key);
  EXPECT_EQ(call(http::verb::get, "/user/list", key).status, 401u);

  // The next login makes a second key beside the switched-off "default".
  auto again = call(http::verb::post, "/user/auth/login", "", R"({"name":"keeper01","password":"pass-word"})");
  ASSERT_EQ(again.status, 200u) << again.body;
  const std::string fresh = again.j()["data"]["api_key"];
  EXPECT_NE(fresh, key);
  // The filter on is_active leaves one row, because the first key is already switched off and the
  // new login has just added the other.
  const std::string fresh_id =
      sql("SELECT id FROM api_keys WHERE user_id = " + std::to_string(user) + " AND is_active");
  // The switched-off row still occupies the name "default", and names are unique within a team, so
  // the new key takes its own id as a suffix: a row with id 7 is called "default-7".
  EXPECT_EQ(sql("SELECT name FROM api_keys WHERE id = " + fresh_id), "default-" + fresh_id);
  // Being switched off stops a key from authenticating, but its owner can still read it in clear
  // by using another key.
  auto shown = call(http::verb::get, "/api_key/info/" + key_id, fresh);
  ASSERT_EQ(shown.status, 200u) << shown.body;
  EXPECT_EQ(shown.j()["data"]["api_key"], key);

  // A second key, expired by its owner, then deleted.
  auto made = call(http::verb::post, "/api_key/new", fresh,
                   json{{"name", "script"}, {"team_id", std::to_string(default_team(user))}}.dump());
  ASSERT_EQ(made.status, 200u) << made.body;
  const std::string script = made.j()["data"]["api_key"];
  const std::string script_id = made.j()["data"]["id"];
  EXPECT_EQ(call(http::verb::get, "/user/list", script).status, 200u);
  // 08:00 at offset +08:00 is 00:00 UTC, which is how the reply must print it. The moment is in
  // the past, so the key stops working immediately.
  auto expired =
      call(http::verb::put, "/api_key/update/" + script_id, fresh, R"({"expires_at":"2020-01-01T08:00:00+08:00"})");
  ASSERT_EQ(expired.status, 200u) << expired.body;
  EXPECT_EQ(expired.j()["data"]["expires_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(call(http::verb::get, "/user/list", script).status, 401u);
  // Without an offset the time does not name a definite instant, so it is refused as badly shaped
  // input instead of being read in some assumed zone.
  EXPECT_EQ(
      call(http::verb::put, "/api_key/update/" + script_id, fresh, R"({"expires_at":"2020-01-01T08:00:00"})").status,
      422u);
  EXPECT_EQ(call(http::verb::delete_, "/api_key/delete/" + script_id, fresh).status, 200u);
  // Repeating the delete must report that the key is missing, which shows that the first call
  // removed the row and did not just deactivate it.
  EXPECT_EQ(call(http::verb::delete_, "/api_key/delete/" + script_id, fresh).message(),
            "API key not found. API key not found");
}

// Plays three callers against the same routes: the owner of a team, a collaborator in that team,
// and a system administrator who is not a member of it.
TEST_F(UsersApi, WhoMayDoWhat) {
  auto [owner, owner_key] = member("owner001");
  auto [other, other_key] = member("other001");
  auto [admin, admin_key] = member("admin001");
  // The flag is set after member() has issued the key, so the administrator cases depend on the
  // server noticing the change for an existing key. RETURNING gives sql() a value to hand back.
  sql("UPDATE users SET system_admin = true WHERE id = " + std::to_string(admin) + " RETURNING id");
  const std::int64_t team = default_team(owner);
  // "other" also collaborates in the owner's team.
  sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + std::to_string(other) + ", " +
      std::to_string(team) + ", '{Collaborator}') RETURNING user_id");
  const std::string owner_key_id = sql("SELECT id FROM api_keys WHERE user_id = " + std::to_string(owner));
  const std::string o = std::to_string(owner);

  struct Case {
    std::string who;
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    std::string message;
  };
  std::map<std::string, std::string> keys = {{"owner", owner_key}, {"other", other_key}, {"admin", admin_key}};
  const std::string team_s = std::to_string(team);
  // The rows run in order and build on one another: the administrator creates "for-owner" for the
  // owner, so the owner's later attempt at that name gets 409. An administrator may read a user
  // but not rename one, nor see another user's key. Permission is decided before existence: for id
  // 999999 "other" gets 403 and only the administrator gets 404. Ids may carry a leading plus sign
  // but no space. A key name of three spaces passes where the two-character "k1" fails, because
  // blanks count towards its length.
  const std::vector<Case> cases = {
      {"other", http::verb::get, "/user/info/" + o, "", 403, "Insufficient permission"},
      {"admin", http::verb::get, "/user/info/" + o, "", 200, "User retrieved successfully"},
      {"admin", http::verb::get, "/user/info/999999", "", 404, "User not found. 999999"},
      {"other", http::verb::get, "/user/info/999999", "", 403, "Insufficient permission"},
      {"admin", http::verb::put, "/user/update/" + o, R"({"name":"taken-by-admin"})", 403, "Insufficient permissions"},
      {"owner", http::verb::put, "/user/update/" + o, R"({"name":"other001"})", 409,
       "Username duplicate error. other001"},
      {"owner", http::verb::put, "/user/update/" + o, R"({"name":"   "})", 500,
       "Validation error: name cannot be empty [{}]"},
      {"other", http::verb::delete_, "/user/delete/" + o, "", 403, "Insufficient permissions"},
      {"other", http::verb::get, "/api_key/info/" + owner_key_id, "", 403, "Unauthorized to access this API key"},
      {"admin", http::verb::get, "/api_key/info/" + owner_key_id, "", 403, "Unauthorized to access this API key"},
      {"owner", http::verb::get, "/api_key/info/abc", "", 400, "API key id parse error. invalid digit found in string"},
      {"owner", http::verb::get, "/api_key/info/+999999", "", 404, "API key not found. 999999"},
      {"other", http::verb::delete_, "/api_key/delete/" + owner_key_id, "", 403, "Unauthorized to access this API key"},
      {"other", http::verb::put, "/api_key/update/" + owner_key_id, R"({"is_active":false})", 403,
       "Insufficient permissions"},
      {"owner", http::verb::put, "/api_key/update/" + owner_key_id, R"({"name":"ab"})", 400,
       "Validation error: name: Validation error: length"},
      // Keys for oneself in a team one belongs to; for others only as administrator, and
      // only in a team the target belongs to.
      {"other", http::verb::post, "/api_key/new", R"({"name":"k1","team_id":"+)" + team_s + R"("})", 400,
       "Validation error: name: Validation error: length"},
      {"other", http::verb::post, "/api_key/new", R"({"name":"   ","team_id":")" + team_s + R"("})", 200,
       "API key created successfully"},
      {"other", http::verb::post, "/api_key/new",
       R"({"name":"for-owner","team_id":")" + team_s + R"(","user_id":")" + o + R"("})", 403,
       "Insufficient permissions"},
      {"admin", http::verb::post, "/api_key/new",
       R"({"name":"for-owner","team_id":")" + team_s + R"(","user_id":")" + o + R"("})", 200,
       "API key created successfully"},
      {"admin", http::verb::post, "/api_key/new", R"({"name":"stranger","team_id":")" + team_s + R"("})", 403,
       "Insufficient permissions"},
      {"owner", http::verb::post, "/api_key/new", R"({"name":"for-owner","team_id":")" + team_s + R"("})", 409,
       "API key name duplicate error. for-owner"},
      {"owner", http::verb::post, "/api_key/new", R"({"name":"x-key","team_id":" 1"})", 400,
       "Team id parse error. invalid digit found in string"},
      {"owner", http::verb::post, "/api_key/new", R"({"name":"x-key","team_id":"999999999"})", 403, "Team not found"},
      {"owner", http::verb::post, "/api_key/new", R"({"name":"x-key","team_id":"1","user_id":""})", 400,
       "User id parse error. cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    // at() throws for a caller missing from the map, so a misspelt name in the table cannot pass
    // as a request without a key.
    auto r = call(c.method, c.path, keys.at(c.who), c.body);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.path << " " << c.body << " -> " << r.body;
    EXPECT_EQ(r.message().rfind(c.message, 0), 0u) << c.who << " " << c.path << " -> " << r.body;
  }
  // Another user's "   " key name in the same team is taken there too: the team holds one key a name.
  auto clash = call(http::verb::post, "/api_key/new", owner_key, R"({"name":"   ","team_id":")" + team_s + R"("})");
  EXPECT_EQ(clash.status, 409u);
  // Four spaces follow "error.": one separates the parts of the message, and three are the key
  // name itself, echoed untrimmed.
  EXPECT_EQ(clash.message(), "API key name duplicate error.    ") << clash.body;

  // Out-of-range paging is corrected, not refused: page 0 becomes 1, and a page size of -1 acts as
  // 1, since two keys fill two pages. The user_id filter names "other", yet the total and the rows
  // are the caller's own.
  auto list = call(http::verb::get, "/api_key/list?page=0&page_size=-1&user_id=" + std::to_string(other), owner_key);
  ASSERT_EQ(list.status, 200u) << list.body;
  EXPECT_EQ(list.j()["data"]["pagination"]["page"], 1);
  EXPECT_EQ(list.j()["data"]["pagination"]["total"], 2);  // the login key and "for-owner"
  EXPECT_EQ(list.j()["data"]["pagination"]["total_pages"], 2);
  // The named copy keeps the parsed reply alive during the loop; a range-for over part of a
  // temporary could be left with a dangling reference.
  const json keys_reply = list.j();
  for (const auto& k : keys_reply["data"]["api_keys"]) EXPECT_EQ(k["user_id"], o);
  EXPECT_EQ(call(http::verb::get, "/api_key/list?is_active=1", owner_key).status, 400u);
  EXPECT_EQ(call(http::verb::get, "/api_key/list?team_id=abc", owner_key).message(),
            "Team id parse error. invalid digit found in string");
  // The page size is capped at 1000. The caller is an administrator and three users exist, but the
  // list still holds one entry.
  auto users = call(http::verb::get, "/user/list?page_size=5000", admin_key);
  EXPECT_EQ(users.j()["data"]["users"].size(), 1u);
  EXPECT_EQ(users.j()["data"]["pagination"]["page_size"], 1000);
  EXPECT_EQ(call(http::verb::get, "/user/info/abc", owner_key).status, 400u);
}

// Everything the user made lies in teams they made: it all goes with them, points included.
TEST_F(UsersApi, DeletingAUserWhoMadeEverythingInTheirOwnTeams) {
  // The colleague owns nothing that is deleted here; their key is used at the end to show that
  // other accounts still work.
  auto [user, key] = member("maker-of-all");
  auto [stay, stay_key] = member("staying-colleague");
  const std::string u = std::to_string(user);
  // A second team, not marked as default, makes sure that the deletion covers each team the user
  // created and not just the one from sign-up.
  const std::string second = sql("INSERT INTO teams (name, created_by_user_id) VALUES ('lab', " + u + ") RETURNING id");
  sql("INSERT INTO team_users (user_id, team_id) VALUES (" + u + ", " + second + ") RETURNING 1");
  std::vector<std::int64_t> bases;
  // Each team gets a full set of dependent rows: a base, a document with a point and an outline, a
  // chat with a message, and a note under its mapping.
  for (const std::int64_t team : {default_team(user), std::int64_t{std::stoll(second)}}) {
    const std::string t = std::to_string(team);
    const std::int64_t kb = add_base(team, user);
    bases.push_back(kb);
    const std::string doc =
        sql("INSERT INTO knowledge_documents (knowledge_base_id, created_by_user_id, title, source_type, "
            "splitter_name, doc_type) VALUES (" +
            std::to_string(kb) + ", " + u + ", 'paper.pdf', 'file_upload', 'token', 'pdf') RETURNING id");
    add_point(team, kb, user, std::stoll(doc));
    sql("INSERT INTO knowledge_document_outlines (document_id, outlines, created_by_user_id) VALUES (" + doc +
        ", '[]', " + u + ") RETURNING 1");
    // This chat also names the document through doc_id, so the deletion has to cope with rows of
    // one team that refer to each other.
    const std::string chat = sql("INSERT INTO chat_sessions (team_id, title, created_by_user_id, doc_id) VALUES (" + t +
                                 ", 's', " + u + ", " + doc + ") RETURNING id");
    sql("INSERT INTO chat_messages (session_id, created_by_user_id, sender_type, content) VALUES (" + chat + ", " + u +
        ", 'human', '{}') RETURNING 1");
    const std::string parent = sql("INSERT INTO note_mapping (note_type, team_id, knowledge_id) VALUES ('general', " +
                                   t + ", " + std::to_string(kb) + ") RETURNING id");
    sql("INSERT INTO notes (team_id, content, created_by_user_id, parent_id) VALUES (" + t + ", 'n', " + u + ", " +
        parent + ") RETURNING 1");
  }
  // This row is tied to the user alone, with no team in it, so removing the teams' contents would
  // not reach it.
  sql("INSERT INTO vector_info (collection_name, created_by_user_id) VALUES ('c', " + u + ") RETURNING 1");

  auto done = call(http::verb::delete_, "/user/delete/" + u, key);
  ASSERT_EQ(done.status, 200u) << done.body;
  EXPECT_EQ(done.message(), "User deleted successfully");
  // Each entry holds a table and the column that names the user; the loop completes it to a count
  // such as SELECT count(*) FROM teams WHERE created_by_user_id = 12.
  for (const char* table : {"users WHERE id", "teams WHERE created_by_user_id", "knowledge_base WHERE created_by_user_id",
                            "knowledge_documents WHERE created_by_user_id", "chat_sessions WHERE created_by_user_id",
                            "notes WHERE created_by_user_id", "vector_info WHERE created_by_user_id",
                            "knowledge_document_outlines WHERE created_by_user_id", "api_keys WHERE user_id"})
    EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + " = " + u), "0") << table;
  // Points live in the vector server, so the row counts above say nothing about them and each base
  // is counted separately.
  for (const auto kb : bases) EXPECT_EQ(count_points(kb), 0u) << kb;
  EXPECT_EQ(call(http::verb::get, "/user/list", key).status, 401u);
  EXPECT_EQ(call(http::verb::get, "/user/list", stay_key).status, 200u);
}

// Runs last: it stops the vector server.
TEST_F(UsersApi, DeletingAUserTakesItsTeamsAndTheirPoints) {
  // This user is the colleague throughout: the maker of rows inside the leaving users' teams, and
  // later the owner of the team in which others leave rows.
  auto [stay, stay_key] = member("staying1");
  // A user with a knowledge base (made by a colleague) in their default team, and a point in it.
  auto leaving = [&](const std::string& name) {
    auto [user, key] = member(name);
    // The base lies in the leaving user's team but names the colleague as its maker, so a deletion
    // that went only by maker would miss it.
    const std::int64_t kb = add_base(default_team(user), stay);
    add_point(default_team(user), kb, user);
    return std::tuple{user, key, kb};
  };
  auto count = [](std::int64_t kb) { return count_points(kb); };
  // A note needs a parent, so this inserts a mapping row for the base and returns its id, ready to
  // be joined into the insert of the note.
  auto mapping = [](const std::string& team, std::int64_t kb) {
    return sql("INSERT INTO note_mapping (note_type, team_id, knowledge_id) VALUES ('general', " + team + ", " +
               std::to_string(kb) + ") RETURNING id");
  };

  auto [user, key, kb] = leaving("leaving1");
  // The second user is set up the same way but stays for now. Their base shows that the first
  // deletion is limited to its own team, and they are the subject of the failed deletion at the
  // end.
  auto [other, other_key, other_kb] = leaving("leaving2");
  // What colleagues keep in the leaving user's team: a document with its point, a chat
  // with a message, a note.
  const std::string team = std::to_string(default_team(user)), by = std::to_string(stay);
  const std::string doc =
      sql("INSERT INTO knowledge_documents (knowledge_base_id, created_by_user_id, title, source_type, splitter_name, "
          "doc_type) VALUES (" +
          std::to_string(kb) + ", " + by + ", 'paper.pdf', 'file_upload', 'token', 'pdf') RETURNING id");
  // The base now holds two points, one from leaving() without a document and this one tied to a
  // document. Both must be gone after the deletion.
  add_point(default_team(user), kb, stay, std::stoll(doc));
  const std::string chat = sql("INSERT INTO chat_sessions (team_id, title, created_by_user_id) VALUES (" + team +
                               ", 's', " + by + ") RETURNING id");
  sql("INSERT INTO chat_messages (session_id, created_by_user_id, sender_type, content) VALUES (" + chat + ", " + by +
      ", 'human', '{}') RETURNING 1");
  sql("INSERT INTO notes (team_id, content, created_by_user_id, parent_id) VALUES (" + team + ", 'n', " + by + ", " +
      mapping(team, kb) + ") RETURNING 1");
  auto done = call(http::verb::delete_, "/user/delete/" + std::to_string(user), key);
  ASSERT_EQ(done.status, 200u) << done.body;
  EXPECT_EQ(done.j()["data"], nullptr);
  for (const char* table :
       {"users WHERE id", "teams WHERE created_by_user_id", "api_keys WHERE user_id", "team_users WHERE user_id"}) {
    EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + " = " + std::to_string(user)), "0") << table;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE id = " + std::to_string(kb)), "0");
  // Counts cannot be negative, so a sum of 0 proves that all four are 0. Before the deletion the
  // sum would be 4, one row of each kind.
  EXPECT_EQ(sql("SELECT (SELECT count(*) FROM knowledge_documents WHERE id = " + doc +
                ") + (SELECT count(*) FROM chat_sessions WHERE team_id = " + team +
                ") + (SELECT count(*) FROM chat_messages WHERE session_id = " + chat +
                ") + (SELECT count(*) FROM notes WHERE team_id = " + team + ")"),
            "0");
  EXPECT_EQ(count(kb), 0u);
  EXPECT_EQ(count(other_kb), 1u);
  EXPECT_EQ(call(http::verb::get, "/user/list", key).status, 401u);
  EXPECT_EQ(call(http::verb::get, "/user/list", stay_key).status, 200u);

  // A user named as the maker of a row in another user's team is kept, with their own
  // team and their keys, until that row is gone; the answer names no table, constraint or row.
  const std::int64_t stay_kb = add_base(default_team(stay), stay);
  // Gives the outline case below a document to attach to. The colleague made it, so it does not
  // itself hold back any of the makers.
  const std::string stay_doc =
      sql("INSERT INTO knowledge_documents (knowledge_base_id, created_by_user_id, title, source_type, splitter_name, "
          "doc_type) VALUES (" +
          std::to_string(stay_kb) + ", " + by + ", 'paper.pdf', 'file_upload', 'token', 'pdf') RETURNING id");
  // Each entry covers one kind of row that can hold a user back. Calling row() inserts it at once
  // under the given maker, inside the colleague's team, and only the text of the matching DELETE
  // is returned for later use.
  const struct {
    const char* made;
    std::function<std::string(const std::string& maker)> row;  // inserts it, answers the statement removing it
  } makers[] = {
      {"knowledge base",
       [&](const std::string& m) {
         return "DELETE FROM knowledge_base WHERE id = " + std::to_string(add_base(default_team(stay), std::stoll(m)));
       }},
      {"document",
       [&](const std::string& m) {
         return "DELETE FROM knowledge_documents WHERE id = " +
                sql("INSERT INTO knowledge_documents (knowledge_base_id, created_by_user_id, title, source_type, "
                    "splitter_name, doc_type) VALUES (" +
                    std::to_string(stay_kb) + ", " + m + ", 'd', 'file_upload', 'token', 'pdf') RETURNING id");
       }},
      {"chat",
       [&](const std::string& m) {
         return "DELETE FROM chat_sessions WHERE id = " +
                sql("INSERT INTO chat_sessions (team_id, title, created_by_user_id) VALUES (" +
                    std::to_string(default_team(stay)) + ", 's', " + m + ") RETURNING id");
       }},
      {"note",
       [&](const std::string& m) {
         // The DELETE removes only the note. Its mapping row stays behind, but that names no user
         // and so does not block the second attempt.
         return "DELETE FROM notes WHERE id = " +
                sql("INSERT INTO notes (team_id, content, created_by_user_id, parent_id) VALUES (" +
                    std::to_string(default_team(stay)) + ", 'n', " + m + ", " +
                    mapping(std::to_string(default_team(stay)), stay_kb) + ") RETURNING id");
       }},
      {"outline",
       [&](const std::string& m) {
         return "DELETE FROM knowledge_document_outlines WHERE id = " +
                sql("INSERT INTO knowledge_document_outlines (document_id, outlines, created_by_user_id) VALUES (" +
                    stay_doc + ", '[]', " + m + ") RETURNING id");
       }},
  };
  for (const auto& c : makers) {
    SCOPED_TRACE(c.made);
    // Each case gets a new user whose only tie to the colleague's team is the row made next, so a
    // refusal can have no other cause.
    auto [maker, maker_key] = member(std::string("maker-") + c.made);
    const std::string m = std::to_string(maker);
    const std::string remove = c.row(m);
    auto kept = call(http::verb::delete_, "/user/delete/" + m, maker_key);
    EXPECT_EQ(kept.status, 409u) << kept.body;
    EXPECT_EQ(kept.message(),
              "The user still owns knowledge bases, documents, chats, notes or outlines in teams of other users.");
    // A database error passed straight through would usually contain this word, so its absence
    // shows that the answer was worded by the server.
    EXPECT_EQ(kept.body.find("constraint"), std::string::npos) << kept.body;
    EXPECT_EQ(sql("SELECT count(*) FROM users WHERE id = " + m), "1");
    EXPECT_EQ(sql("SELECT count(*) FROM teams WHERE created_by_user_id = " + m), "1");
    // A refused deletion must change nothing: the key still authenticates, so the keys were not
    // dropped ahead of the check.
    EXPECT_EQ(call(http::verb::get, "/user/list", maker_key).status, 200u);
    sql(remove + " RETURNING 1");
    // The same request succeeds once the row is gone, which proves that this row was the only
    // obstacle.
    auto gone = call(http::verb::delete_, "/user/delete/" + m, maker_key);
    EXPECT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(call(http::verb::get, "/user/list", maker_key).status, 401u);
  }

  // With the vector server gone nothing is deleted: not the rows, not the points.
  vectors_->kill_hard();
  // The points cannot be removed now, so the whole request has to fail. The two counts below would
  // be 0 if the rows were committed as deleted before the vector server had done its part.
  auto refused = call(http::verb::delete_, "/user/delete/" + std::to_string(other), other_key);
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(refused.message(), "Database error. The user could not be deleted.");
  EXPECT_EQ(sql("SELECT count(*) FROM users WHERE id = " + std::to_string(other)), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE id = " + std::to_string(other_kb)), "1");
  // The server has to be up again before points can be counted. The remaining one shows that the
  // failed request removed nothing and that the point outlived the hard stop.
  vectors_->start();
  EXPECT_EQ(count(other_kb), 1u);
}

}  // namespace
