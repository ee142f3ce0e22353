// The multipart/form-data reader of the API: any body under a fixed boundary gives the
// parts or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/http.hpp"
#include "server/request/extractor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server::RequestContext ctx;
  ctx.request.method(server::http::verb::post);
  ctx.request.target("/upload");
  ctx.request.set(server::http::field::content_type, "multipart/form-data; boundary=XyZ");
  ctx.request.body().assign(reinterpret_cast<const char*>(data), size);
  auto parts = server::request::extractor::multipart_form(ctx);
  if (parts)
    for (const auto& part : *parts) (void)part;
  return 0;
}
