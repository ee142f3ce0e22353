/*
 * Serves POST /mapping/new by identifying the caller, reading the body strictly and awaiting
 * mapping::create_new_mapping. The handler holds no database logic of its own: it turns the
 * outcome into a success envelope or the error's response. The route function joins the handler to
 * its OpenAPI description.
 */
#include "mapping.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::note::mapping_new {
namespace {

constexpr const char* kTarget = "server::routers::note::mapping";

using types::CreateNoteMappingRequest;

asio::awaitable<Response> create_note_mapping(RequestContext& ctx) {
  // The caller is resolved before the body is read, so a request without a valid caller gets that
  // error whatever its body holds.
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::plain_strict_body(ctx, &CreateNoteMappingRequest::read);
  if (!body) co_return std::move(body.error());
  // The request and user are passed by value, but db goes by reference, so the application state
  // must outlive the co_await below.
  auto creating = mapping::create_new_mapping(std::move(*body), *user, ctx.state->db);
  auto created = co_await std::move(creating);
  if (!created) {
    TRACE_FAILURE(kTarget, "create new note collection error. {}", created.error().message());
    co_return created.error().into_response();
  }
  co_return response::success(types::note_mapping_response(*created), "Created note mapping successfully.")
      .into_response();
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/mapping/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new note mapping"},
      {"description",
       "# Parameters\n* `request` - Request body for the new note mapping\n\n# Returns\n* `NoteMappingResponse` - "
       "Information about the created note mapping\n\n# Responses\n* `200` - Note mapping created successfully\n* `400` "
       "- Invalid request parameters"},
      {"operationId", "create_note_mapping"},
      {"requestBody", {{"content", json_content("CreateNoteMappingRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Note mapping created successfully"}}}}},
  };
  // NoteType is registered next to the request because the request's schema points to it through a
  // $ref, which would dangle without this entry.
  op.schemas = {{"CreateNoteMappingRequest", CreateNoteMappingRequest::schema()},
                {"NoteType", types::note_type_schema()}};
  return {op, create_note_mapping};
}

}  // namespace server::routers::note::mapping_new
