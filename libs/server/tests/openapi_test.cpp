// The served OpenAPI document: its fixed content, and validity under the official
// OpenAPI schema (checked by a validator from npm, run with node).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "server/docs.hpp"
#include "server/pagination.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace server;

struct Built {
  server_test::TestConfig config;
  Router router;
};

// This helper adds no API key to the stub lookup, so the tests that use it keep to routes open
// without a key, such as /api-docs/openapi.json and /docs. The caller owns config and declares it
// ahead of the router, so the router is destroyed first. Only the first half of the pair from
// build_app is kept.
Router make_router(server_test::TestConfig& config) {
  auto lookup = std::make_shared<server_test::StubLookup>();
  return build_app(AppState{ChatManager(), {}, lookup}, config.source()).first;
}

// Drops the status and the headers. A refused request therefore shows up as an unexpected body:
// where the result goes to json::parse, text that is not JSON throws and fails the test.
std::string get(const Router& r, const std::string& target) {
  return call_blocking(r, make_request(http::verb::get, target)).body();
}

// One router serves all the cases while services are switched between requests, so this also shows
// that the health route looks at the current state on each request and not once at start-up.
TEST(Health, SaysWhichServiceIsDownUntilItIsBack) {
  server_test::TestConfig config;
  AppState state{ChatManager(), {}, std::make_shared<server_test::StubLookup>()};
  // A second handle to the services object the router is built from. Calls to set_down made
  // through it after build_app must reach the router, so a separately created object would not do
  // here.
  auto services = state.services;
  auto router = build_app(state, config.source()).first;
  // In the last case qdrant is marked down before postgres, yet the body must read "down: postgres
  // qdrant": the order of the names does not follow the order in which the services went down.
  const struct {
    std::vector<std::string> down;
    unsigned status;
    std::string body;
  } cases[] = {
      {{}, 200, "ok"}, {{"qdrant"}, 503, "down: qdrant"}, {{"qdrant", "postgres"}, 503, "down: postgres qdrant"}};
  for (const auto& c : cases) {
    // Both services are brought up before the case's own list is applied, because their state
    // outlives the loop step. Without this, a service marked down by an earlier case would still
    // be named in a later one.
    for (const auto& name : {"qdrant", "postgres"}) services->set_down(name, false);
    for (const auto& name : c.down) services->set_down(name, true);
    auto r = call_blocking(router, make_request(http::verb::get, "/api/health"));
    EXPECT_EQ(static_cast<unsigned>(r.status()), c.status);
    EXPECT_EQ(r.body(), c.body);
  }
}

// Runs a shell command and returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // A pipe or shell that cannot be started gives -1 and no output. A program the shell cannot find
  // is different: the shell itself runs, and the status is its exit code 127.
  if (!p) return {-1, out};
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Waits for the command to end, so once run returns the caller may remove files the command was
  // reading.
  const int status = ::pclose(p);
  // pclose returns a wait status, not an exit code, so the code has to be unpacked: a script that
  // calls exit(1) yields 1 here. A command ended by a signal has no exit code and is reported as
  // -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(OpenApi, DocumentDescribesTheCoreRoutes) {
  server_test::TestConfig config;
  auto router = make_router(config);
  // After parsing, the order of object keys no longer matters in comparisons, but arrays such as
  // tags and required are still compared element by element in order.
  auto doc = nlohmann::json::parse(get(router, "/api-docs/openapi.json"));
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"]["title"], "server");
  EXPECT_EQ(doc["info"]["version"], "0.1.0");
  EXPECT_EQ(doc["info"]["description"], "");
  // The doubled braces build an object with one member, {"name":""}. The whole value is compared,
  // so a further member of the license, such as a url, fails this line.
  EXPECT_EQ(doc["info"]["license"], nlohmann::json({{"name", ""}}));
  const auto& health = doc["paths"]["/api/health"];
  // These two checks stop the test when they fail. health is a const reference, and indexing a
  // const object needs the key to exist, so health["get"] may be used only after its presence is
  // known.
  ASSERT_TRUE(health.contains("get"));
  ASSERT_TRUE(health.contains("head"));
  EXPECT_EQ(health["get"]["tags"], nlohmann::json({"Common"}));
  EXPECT_EQ(health["get"]["operationId"], "health");
  EXPECT_EQ(health["get"]["summary"], "Get health of the API.");
  EXPECT_EQ(health["get"]["responses"]["200"]["content"]["text/plain"]["schema"]["type"], "string");
  const auto& hi = doc["paths"]["/hi"]["get"];
  EXPECT_EQ(hi["tags"], nlohmann::json({"Examples"}));
  EXPECT_EQ(hi["responses"]["200"]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/HelloWorld");
  // The route above names its reply only by reference; this pins what the name stands for. The
  // comparison covers the full schema, so an added property or description fails it just as a
  // missing one does.
  EXPECT_EQ(doc["components"]["schemas"]["HelloWorld"],
            nlohmann::json::parse(R"({"type":"object","required":["say"],"properties":{"say":{"type":"string"}}})"));
}

TEST(OpenApi, KnowledgeBaseGroupListsItsSixOperations) {
  server_test::TestConfig config;
  auto router = make_router(config);
  auto doc = nlohmann::json::parse(get(router, "/api-docs/openapi.json"));
  // Path, method and operationId. The paths are keys of the document, so they are spelled with the
  // placeholder in braces and not with a real id.
  const std::vector<std::tuple<std::string, std::string, std::string>> operations = {
      {"/v1/api/knowledge_base/update/{knowledge_base_id}", "put", "update_knowledge_base"},
      {"/v1/api/knowledge_base/delete/{knowledge_base_id}", "delete", "delete_knowledge_base"},
      {"/v1/api/knowledge_base/info/{knowledge_base_id}", "get", "get_knowledge_base_by_id"},
      {"/v1/api/knowledge_base/new", "post", "create_knowledge_base"},
      {"/v1/api/knowledge_base/list", "get", "list_knowledge_bases"},
      {"/v1/api/knowledge_base/delete_batch", "delete", "delete_knowledge_base_batch"},
  };
  for (const auto& [path, method, id] : operations) {
    SCOPED_TRACE(path);
    // Presence is asked before indexing because doc is not const: operator[] with an unknown path
    // would add that path with a null value instead of reporting it.
    ASSERT_TRUE(doc["paths"].contains(path));
    const auto& item = doc["paths"][path];
    // One entry per path. A second method, or a key shared by the whole path such as parameters,
    // makes the size 2, and the dump then shows what the item holds.
    EXPECT_EQ(item.size(), 1u) << item.dump();
    // item is const, so the method must be known to exist before item[method] is evaluated.
    ASSERT_TRUE(item.contains(method));
    EXPECT_EQ(item[method]["operationId"], id);
    EXPECT_EQ(item[method]["tags"], nlohmann::json({"KnowledgeBases"}));
  }
  // Only the presence of these records is checked; their members are left to the comparisons that
  // name them, such as the one for CreateKnowledgeBaseResponse below.
  for (const char* schema :
       {"CreateKnowledgeBaseRequest", "CreateKnowledgeBaseResponse", "DocumentPurpose", "UpdateKnowledgeBaseRequest",
        "DeleteKnowledgeBaseBatchRequest", "ListKnowledgeBasesResponse", "KbList", "Pagination"}) {
    EXPECT_TRUE(doc["components"]["schemas"].contains(schema)) << schema;
  }
  // An array comparison, so the order counts too. Making one of these members optional, adding a
  // required one or moving one breaks it.
  EXPECT_EQ(doc["components"]["schemas"]["CreateKnowledgeBaseResponse"]["required"],
            nlohmann::json(
                {"id", "team_id", "name", "is_active", "is_folder", "created_by_user_id", "created_at", "updated_at"}));
}

TEST(OpenApi, UploadOperationsCarryTheirForms) {
  server_test::TestConfig config;
  auto router = make_router(config);
  auto doc = nlohmann::json::parse(get(router, "/api-docs/openapi.json"));
  // If the path were gone, doc would gain a null entry here, and the first lookup through the
  // const reference would throw on that null, which fails the test.
  const auto& multipart = doc["paths"]["/v1/api/knowledge_documents/upload"]["post"];
  EXPECT_EQ(multipart["operationId"], "upload_knowledge_document");
  EXPECT_EQ(multipart["tags"], nlohmann::json({"KnowledgeDocument"}));
  EXPECT_EQ(multipart["requestBody"]["content"]["multipart/form-data"]["schema"]["$ref"],
            "#/components/schemas/UploadMultiPartReq");
  const auto& local = doc["paths"]["/v1/api/knowledge_documents/upload/local"]["post"];
  EXPECT_EQ(local["operationId"], "upload_doc");
  // The forms are named by reference, and a reference whose target is absent is still a
  // well-formed string. Checking the component list shows that UploadMultiPartReq and the other
  // records are really defined.
  for (const char* schema : {"UploadMultiPartReq", "FileUploadReqFromLocal", "UploadRequest", "UploadType",
                             "ChunkSplitterType", "UploadResponse", "DocumentDetails"}) {
    EXPECT_TRUE(doc["components"]["schemas"].contains(schema)) << schema;
  }
}

// The schema a reference names in the served document.
const nlohmann::json& referenced(const nlohmann::json& doc, const nlohmann::json& ref) {
  // The name is the part after the last slash: "#/components/schemas/Pagination" gives
  // "Pagination". Text without a slash is used whole, since npos + 1 wraps to 0. A value that is
  // not a string, such as the null left by a missing "$ref", makes get throw.
  const std::string text = ref.get<std::string>();
  // The result refers into doc, so doc has to outlive it. doc is const here and a missing key is
  // not added, so the schema named by the reference must exist.
  return doc["components"]["schemas"][text.substr(text.rfind('/') + 1)];
}

TEST(OpenApi, ListRepliesCarryTheirTotalsAndPageRequestsTheirOwnSchema) {
  server_test::TestConfig config;
  auto router = make_router(config);
  auto doc = nlohmann::json::parse(get(router, "/api-docs/openapi.json"));
  for (const auto& [reply, member] : std::vector<std::pair<std::string, std::string>>{
           {"ListUsersResponse", "pagination"},
           {"ListApiKeysResponse", "pagination"},
           {"ListTeamsResponse", "pagination"},
           {"ListKnowledgeBasesResponse", "pagination"}}) {
    SCOPED_TRACE(reply);
    // Following the reference, instead of naming the totals record, leaves the test independent of
    // that record's name; only its members are fixed below.
    const auto& page = referenced(doc, doc["components"]["schemas"][reply]["properties"][member]["$ref"]);
    EXPECT_EQ(page["required"], nlohmann::json({"page", "page_size", "total", "total_pages"}));
    EXPECT_EQ(page["properties"]["total_pages"]["format"], "int64");
  }
  // The page request of a document list is the request record, with nullable members.
  const auto& list_query = doc["components"]["schemas"]["ListQuery"];
  // The reference is found by position: the second alternative of the oneOf in the first part of
  // the allOf. Reordering either list in ListQuery means changing these indexes.
  const auto& request = referenced(doc, list_query["allOf"][0]["oneOf"][1]["$ref"]);
  EXPECT_EQ(request["description"], "Query parameters for pagination");
  EXPECT_EQ(request["properties"]["page"]["type"], nlohmann::json({"integer", "null"}));
  // This separates the two page records. A reply's record requires total, a request's must not
  // have it, so serving both under one schema name would be caught here.
  EXPECT_FALSE(request["properties"].contains("total"));
}

TEST(OpenApi, KeyAndTeamOperationsCarryTheirTexts) {
  server_test::TestConfig config;
  auto router = make_router(config);
  auto doc = nlohmann::json::parse(get(router, "/api-docs/openapi.json"));
  // Flattens each parameter to name|in|description|schema, so that one vector comparison covers
  // count, order and content. A missing description becomes empty text. dump writes the keys of
  // nlohmann::json sorted, which is why the expected schemas put format before minimum and minimum
  // before type.
  auto parameters = [](const nlohmann::json& op) {
    std::vector<std::string> out;
    for (const auto& p : op["parameters"])
      out.push_back(p["name"].get<std::string>() + "|" + p["in"].get<std::string>() + "|" +
                    p.value("description", "") + "|" + p["schema"].dump());
    return out;
  };

  const auto& keys = doc["paths"]["/v1/api/api_key/list"]["get"];
  EXPECT_EQ(keys["summary"], "List API keys with pagination and optional filters");
  const std::string description = keys["description"];
  // Only the beginning and the end of the text are compared below; the length in bytes guards the
  // middle. After an intended change of the wording this number has to be counted again.
  EXPECT_EQ(description.size(), 331u);
  EXPECT_TRUE(description.starts_with("This endpoint returns a paginated list of API keys.")) << description;
  EXPECT_TRUE(description.ends_with("# Returns\n\nA paginated list of API keys")) << description;
  EXPECT_EQ(parameters(keys), (std::vector<std::string>{
                                  R"(page|query|Page number for pagination (default: 1)|{"format":"int32","type":"integer"})",
                                  R"(page_size|query|Number of items per page (default: 20)|{"format":"int32","type":"integer"})",
                                  R"(user_id|query|Filter by user ID|{"type":"string"})",
                                  R"(team_id|query|Filter by team ID|{"type":"string"})",
                                  R"(is_active|query|Filter by active status|{"type":"boolean"})",
                              }));
  const auto& key_list = doc["components"]["schemas"]["ListApiKeysResponse"];
  EXPECT_EQ(key_list["description"], "Response payload for listing API keys");
  EXPECT_EQ(key_list["properties"]["api_keys"]["description"], "List of API keys");
  EXPECT_EQ(key_list["properties"]["pagination"]["description"], "Pagination information");

  const auto& members = doc["paths"]["/v1/api/team/{team_id}/members"]["get"];
  EXPECT_EQ(members["summary"], "List all members of a team with pagination");
  EXPECT_EQ(members["description"],
            "This endpoint returns a paginated list of team members. The response includes\nmember details and "
            "pagination information.\n\n# Arguments\n\n* `team_id` - The ID of the team to list members for\n* "
            "`query` - Query parameters for pagination\n\n# Returns\n\nA paginated list of team members");
  EXPECT_EQ(members["description"].get<std::string>().size(), 276u);
  // The path parameter comes before the query ones. Here page and page_size carry "minimum":0,
  // while the same two parameters of the key list above have no minimum; both forms are expected
  // as they stand.
  EXPECT_EQ(parameters(members),
            (std::vector<std::string>{
                R"(team_id|path|Team ID to list members for|{"type":"string"})",
                R"(page|query|Page number for pagination (default: 1)|{"format":"int32","minimum":0,"type":"integer"})",
                R"(page_size|query|Number of items per page (default: 20)|{"format":"int32","minimum":0,"type":"integer"})",
            }));
  const auto& schemas = doc["components"]["schemas"];
  EXPECT_EQ(schemas["ListTeamMembersResponse"]["description"], "Response payload for listing team members");
  EXPECT_EQ(schemas["ListTeamMembersResponse"]["properties"]["members"]["description"], "List of team members");
  EXPECT_EQ(schemas["TeamMemberResponse"]["description"], "Response structure for team member information");
  std::vector<std::string> member_fields;
  // items() walks the object in sorted key order, so the expected list runs name, role, user_id
  // whatever order the served text uses. An extra member of the record makes the list longer and
  // fails the comparison.
  for (const auto& [name, field] : schemas["TeamMemberResponse"]["properties"].items())
    member_fields.push_back(name + "|" + field["description"].get<std::string>());
  EXPECT_EQ(member_fields, (std::vector<std::string>{"name|Username of the team member",
                                                     "role|Role of the user in the team",
                                                     "user_id|User ID of the team member"}));

  const auto& team = schemas["CreateTeamResponse"];
  EXPECT_EQ(team["description"], "Response payload for a created team");
  // All seven members are required, and the map below has a text for each of them, so a member
  // added to the record should get an entry in both places.
  EXPECT_EQ(team["required"], nlohmann::json({"id", "name", "description", "created_by_user_id", "is_default",
                                              "created_at", "updated_at"}));
  const std::map<std::string, std::string> texts = {
      {"id", "The ID of the team"},
      {"name", "The name of the team"},
      {"description", "The description of the team"},
      {"created_by_user_id", "The ID of the user who created the team"},
      {"is_default", "Whether the team is the default team"},
      {"created_at", "The creation timestamp of the team"},
      {"updated_at", "The last update timestamp of the team"},
  };
  for (const auto& [name, text] : texts) EXPECT_EQ(team["properties"][name]["description"], text) << name;
  EXPECT_EQ(team["properties"]["created_at"]["format"], "date-time");

  const auto& teams = doc["paths"]["/v1/api/team/list"]["get"];
  // The same pairing of length and opening words as for the key list: the rest of the text is
  // covered by its size alone.
  EXPECT_EQ(teams["description"].get<std::string>().size(), 244u);
  EXPECT_TRUE(teams["description"].get<std::string>().starts_with("This endpoint returns a paginated list of teams."));
  EXPECT_EQ(schemas["ListTeamsResponse"]["description"], "Response payload for listing teams");
  EXPECT_EQ(schemas["ListTeamsResponse"]["properties"]["teams"]["description"], "List of teams");
}

// The single-key and single-team operations: summary, description, parameters and the
// records they name, as the served document shows them.
TEST(OpenApi, SingleKeyAndTeamOperationsCarryTheirTexts) {
  server_test::TestConfig config;
  auto router = make_router(config);
  auto doc = nlohmann::json::parse(get(router, "/api-docs/openapi.json"));
  // Each row is compared in full, unlike the tests that check a length and the ends of a text. The
  // parameter strings have one part more than those of the test above, the required flag.
  const struct {
    const char* path;
    const char* method;
    const char* summary;
    std::string description;
    std::vector<std::string> parameters;  // name|in|required|description|schema
  } operations[] = {
      {"/v1/api/api_key/info/{api_key_id}",
       "get",
       "Get an API key by its ID",
       "# Arguments\n* `id` - The ID of the API key to retrieve\n\n# Returns\nThe API key details if found",
       {R"(api_key_id|path|true|API Key ID to retrieve|{"type":"string"})"}},
      {"/v1/api/api_key/update/{api_key_id}",
       "put",
       "Update an API key by its ID",
       "# Arguments\n* `id` - The ID of the API key to update\n* `request` - The update API key request containing "
       "fields to update\n\n# Returns\nThe updated API key details",
       {R"(api_key_id|path|true|API Key ID to update|{"format":"int64","type":"integer"})"}},
      {"/v1/api/api_key/delete/{api_key_id}",
       "delete",
       "Delete an API key by ID",
       "This endpoint deletes an API key with the specified ID. If the API key does not exist,\nit will return a "
       "`404 Not Found` status.\n\n# Arguments\n\n* `api_key_id` - The ID of the API key to delete\n\n# Returns\n\n"
       "A success response if the API key was deleted successfully",
       {R"(api_key_id|path|true|API Key ID to delete|{"format":"int64","type":"integer"})"}},
      {"/v1/api/team/info/{team_id}",
       "get",
       "Get a team by its ID",
       "# Arguments\n* `id` - The ID of the team to retrieve\n\n# Returns\nThe team details if found",
       {R"(team_id|path|true|Team ID to retrieve|{"type":"string"})"}},
      {"/v1/api/team/delete/{team_id}",
       "delete",
       "Delete a team by ID",
       "This endpoint deletes a team with the specified ID. If the team does not exist,\nit will return a `404 Not "
       "Found` status.\n\n# Arguments\n\n* `team_id` - The ID of the team to delete\n\n# Returns\n\nA success response "
       "if the team was deleted successfully",
       {R"(team_id|path|true|Team ID to delete|{"format":"int64","type":"integer"})"}},
      {"/v1/api/team/{team_id}/delete/user/{user_id}",
       "delete",
       "Remove a user from a team",
       "This endpoint allows for removing a user from a team. It takes the team ID and user ID\nfrom the URL path.\n\n"
       "If the user is not a member of the team, it will return a `404 Not Found` status.\nIf the removal is "
       "successful, it will return a `200 OK` status.\n\n# Arguments\n\n* `team_id` - The ID of the team from the URL "
       "path\n* `user_id` - The ID of the user to remove from the URL path\n\n# Returns\n\nA response indicating the "
       "result of the removal process",
       {R"(team_id|path|true||{"type":"string"})", R"(user_id|path|true||{"type":"string"})"}},
  };
  for (const auto& o : operations) {
    SCOPED_TRACE(std::string(o.method) + " " + o.path);
    // An unknown path or method does not fail at this point: doc is not const, so the lookup
    // creates the entry and op is null. The check below turns that into a failure and prints the
    // paths.
    const auto& op = doc["paths"][o.path][o.method];
    ASSERT_TRUE(op.is_object()) << doc["paths"].dump();
    EXPECT_EQ(op["summary"], o.summary);
    EXPECT_EQ(op["description"], o.description);
    std::vector<std::string> parameters;
    // An absent description leaves two bars side by side, as in
    // team_id|path|true||{"type":"string"} for the removal of a user. The flag is dumped as JSON,
    // so it reads true without quotes.
    for (const auto& p : op["parameters"])
      parameters.push_back(p["name"].get<std::string>() + "|" + p["in"].get<std::string>() + "|" +
                           p["required"].dump() + "|" + p.value("description", "") + "|" + p["schema"].dump());
    EXPECT_EQ(parameters, o.parameters);
  }
  // The full texts were already compared in the loop; these byte counts also notice an edit made
  // to the served text and the expected text together.
  EXPECT_EQ(doc["paths"]["/v1/api/team/delete/{team_id}"]["delete"]["description"].get<std::string>().size(), 245u);
  EXPECT_EQ(
      doc["paths"]["/v1/api/team/{team_id}/delete/user/{user_id}"]["delete"]["description"].get<std::string>().size(),
      446u);

  const auto& schemas = doc["components"]["schemas"];
  // Compared as a whole. expires_at is the one required member and also the only one that does not
  // admit null, and no member has a description of its own.
  EXPECT_EQ(schemas["UpdateApiKeyRequest"],
            nlohmann::json::parse(R"({"type":"object","description":"Update API key request","required":["expires_at"],
              "properties":{"name":{"type":["string","null"]},"is_active":{"type":["boolean","null"]},
                            "expires_at":{"type":"string","format":"date-time"}}})"));
  EXPECT_EQ(schemas["RemoveUserResponse"],
            nlohmann::json::parse(R"({"type":"object","description":"Response payload for removing a user from a team",
              "required":["user_id","team_id","updated_at"],
              "properties":{"user_id":{"type":"string","description":"The ID of the removed user"},
                            "team_id":{"type":"string","description":"The ID of the team they were removed from"},
                            "updated_at":{"type":"string","format":"date-time",
                                          "description":"When the team membership was updated"}}})"));
}

TEST(OpenApi, DocsPageEmbedsTheSameDocumentAndLoadsTheViewerLocally) {
  server_test::TestConfig config;
  auto router = make_router(config);
  const auto json = get(router, "/api-docs/openapi.json");
  const auto page = get(router, "/docs");
  // The page must hold the document byte for byte as served. That works only while the document
  // has no "</script>" in it, because the page writes that sequence differently, as the next test
  // shows.
  EXPECT_NE(page.find("<script id=\"api-reference\" type=\"application/json\">" + json + "</script>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>Scalar</title>"), std::string::npos);
  EXPECT_NE(page.find(std::string("src=\"") + std::string(docs::kScalarScriptPath) + "\""), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos) << "the page must load nothing from outside";
  // The request carries no key, so the script has to be reachable as openly as the page that loads
  // it.
  auto script = call_blocking(router, make_request(http::verb::get, std::string(docs::kScalarScriptPath)));
  EXPECT_EQ(static_cast<unsigned>(script.status()), 200u);
  // A floor on the size, not an exact number, so the bundled script can be replaced by another
  // build while an empty or stub answer still fails.
  EXPECT_GT(script.body().size(), 100000u);
}

TEST(OpenApi, ScriptEndInsideTheDocumentCannotCloseTheElement) {
  OpenApiJson doc = api_doc();
  // This text would end the element early if copied unchanged: an HTML parser closes a script
  // element at the first "</script>", even inside a JSON string. doc is a local copy, so the
  // change stays in this test.
  doc["info"]["description"] = "</script><script>alert(1)</script>";
  auto page = docs::scalar_page(doc);
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  // Only the closing tags are rewritten, "</script>" to "<\/script>"; the opening tag stays. In a
  // JSON string "\/" is an escape for "/", so a viewer that parses the element still gets the
  // original text.
  EXPECT_NE(page.find(R"(<\/script><script>alert(1)<\/script>)"), std::string::npos);
}

TEST(OpenApi, PaginationSchemas) {
  // Calls the two schema builders directly, without a router. They share a function name and
  // differ only by namespace, so the qualifiers decide which record is being checked.
  auto req = request::page::pagination_schema();
  EXPECT_EQ(req["properties"]["page"]["type"], nlohmann::ordered_json::array({"integer", "null"}));
  EXPECT_EQ(req["description"], "Query parameters for pagination");
  auto resp = response::pagination::pagination_schema();
  EXPECT_EQ(resp["required"].size(), 4u);
  EXPECT_EQ(resp["properties"]["total_pages"]["format"], "int64");
}

TEST(OpenApi, DocumentIsValidUnderTheOfficialSchema) {
  const char* npm = std::getenv("VELMORA_NPM_DIR");
  // A missing variable fails the test, it does not skip it. The check must also come before the
  // path is built, which cannot be done from a null pointer.
  ASSERT_NE(npm, nullptr);
  const fs::path validator = fs::path(npm) / "@seriousme/openapi-schema-validator/index.js";
  ASSERT_TRUE(fs::exists(validator)) << "run scripts/setup";

  server_test::TestConfig config;
  auto router = make_router(config);
  // The process id keeps test processes that run at the same time from writing to one another's
  // file.
  const fs::path file = fs::temp_directory_path() / ("server-openapi-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // node opens the file.
  std::ofstream(file) << get(router, "/api-docs/openapi.json");

  // The pieces join into one line inside double quotes of a shell command. Each statement
  // therefore needs its semicolon, and the script must hold no double quote, dollar sign, backtick
  // or // comment. With -e, process.argv[1] is already the first argument, the validator's path,
  // and process.argv[2] is the document.
  const std::string script =
      "const { Validator } = await import(process.argv[1]);"
      "const fs = await import('node:fs');"
      "const v = new Validator();"
      "const res = await v.validate(JSON.parse(fs.readFileSync(process.argv[2], 'utf8')));"
      "if (!res.valid) { console.log(JSON.stringify(res.errors)); process.exit(1); }"
      "v.resolveRefs();"
      "console.log('valid ' + v.version);";
  // The module input type allows await at the top level. Errors of node go to standard error,
  // which run does not read, so 2>&1 brings them into out and from there into the failure message.
  auto [status, out] =
      run("node --input-type=module -e \"" + script + "\" '" + validator.string() + "' '" + file.string() + "' 2>&1");
  fs::remove(file);
  EXPECT_EQ(status, 0) << out;
  // The version is printed only after validation and resolveRefs have both passed. Asking for 3.1
  // also shows that the document was judged by the rules of the version it declares.
  EXPECT_NE(out.find("valid 3.1"), std::string::npos) << out;
}

}  // namespace
