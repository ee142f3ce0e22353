/*
 * Serves POST /new: the handler identifies the caller, reads the body, checks the name, creates
 * the base and then offers it to the folder watch. Each step that can fail answers the request at
 * once, so later steps can rely on the earlier ones. The route function pairs this handler with
 * its OpenAPI description.
 */
#include <string>

#include "new_folder.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/validation.hpp"
#include "server/routers/knowledge_base/new.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace server::routers::knowledge_bases::new_ {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_bases::new";

// Emptiness is judged after trimming Unicode white space, length in bytes before it.
std::optional<request::validation::Failure> name_failure(const std::string& name) {
  // Blankness is tested first, so a name of three spaces is reported as empty and not accepted for
  // its length. Since size counts bytes, "ab" is refused, while a single character that takes
  // three bytes in UTF-8 passes.
  const char* code = nullptr;
  if (utils::utf8::is_blank(name)) code = "string cannot be empty";
  else if (name.size() < 3) code = "string must be at least 3 characters";
  if (!code) return std::nullopt;
  return request::validation::Failure{code, {{"value", name}}};
}

asio::awaitable<Response> create_knowledge_base(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::plain_strict_body(ctx, &CreateKnowledgeBaseRequest::read);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "create knowledge base request payload: {}", body->debug_text());
  if (auto failure = name_failure(body->name)) {
    // The report is keyed by field name, each field with its list of failures; here there is at
    // most one.
    auto report = request::validation::report({{"name", {*failure}}});
    co_return RespError(http::status::bad_request, Error{Error::Kind::Validation, report}.display()).into_response();
  }
  // Copied now because the body is moved into the creation call below, and the folder watch needs
  // the path afterwards.
  const std::string source_path = body->source_path.value_or("");
  // The call is made outside the co_await: g++ 12 may destroy its temporaries twice.
  auto creating = create_knowledge_base_internal(std::move(*body), *user, ctx.state->db);
  auto created = co_await std::move(creating);
  if (!created) co_return created.error().into_response();
  // A base that already existed under this name comes through here as well, together with the path
  // of this request. The watch reads the reply by reference, so the reply is moved into the
  // response only after the await.
  auto watching = watch_new_folder(*ctx.state, *created, source_path);
  co_await std::move(watching);
  co_return response::success(std::move(*created), "Knowledge base created successfully.").into_response();
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new knowledge base"},
      {"description",
       "This endpoint allows for the creation of a new knowledge base. It expects a JSON payload\nwith the knowledge "
       "base details including team_id,parent_id, name, description and vector database collection name.\nThe name "
       "must be unique across all knowledge bases.\n\nIf the knowledge base name already exists, it will return a "
       "'400 Bad Request' status.\nIf the knowledge base is created successfully, it will return a '201 Created' "
       "status.\n\n# Arguments\n\n* `payload` - The validated JSON payload containing the knowledge base "
       "details\n\n# Returns\n\nA response indicating the result of the knowledge base creation process"},
      {"operationId", "create_knowledge_base"},
      {"requestBody", {{"content", json_content("CreateKnowledgeBaseRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", ""}, {"content", json_content("CreateKnowledgeBaseResponse")}}}}},
  };
  // DocumentPurpose is listed because the response schema refers to it by that name; without the
  // entry the reference would lead nowhere.
  op.schemas = {{"CreateKnowledgeBaseRequest", CreateKnowledgeBaseRequest::schema()},
                {"DocumentPurpose", types::document_purpose_schema()},
                {"CreateKnowledgeBaseResponse", CreateKnowledgeBaseResponse::schema()}};
  return {op, create_knowledge_base};
}

}  // namespace server::routers::knowledge_bases::new_
