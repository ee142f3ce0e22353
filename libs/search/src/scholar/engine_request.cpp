/*
 * Joins the address and the form-encoded parameters into one URL and sends it along one of two
 * paths, both of which end in body_text. E-utilities requests get the API key and are awaited
 * through eutils::get; others run as a blocking call under a stop token.
 */
#include "engine_request.hpp"

#include "../outside_http.hpp"
#include "blocking/pool.hpp"
#include "eutils.hpp"
#include "utils/url_encode.hpp"

namespace search::scholar::engine {

namespace {

tl::expected<std::string, SearchError> body_text(const EngineGet& r,
                                                 const tl::expected<outside::Answer, outside::Failure>& answer) {
  // head_received picks the label: false blames send_step, true blames read_step.
  if (!answer)
    return tl::unexpected(SearchError::request(r.engine, answer.error().head_received ? r.read_step : r.send_step,
                                               answer.error().message));
  return answer->text();
}

}  // namespace

boost::asio::awaitable<tl::expected<std::string, SearchError>> engine_get(EngineGet r) {
  if (r.eutils) r.params = eutils::with_api_key(std::move(r.params));
  utils::http::Request request;
  request.url = r.url + "?" + utils::url_encode::form(r.params);
  if (r.eutils) {
    auto answer = co_await eutils::get(std::move(request));
    co_return body_text(r, answer);
  }
  auto send = [&r, &request](std::stop_token stop) {
    request.stop = stop;
    return body_text(r, outside::get(request));
  };
  co_return co_await blocking::run_stoppable(send);
}

}  // namespace search::scholar::engine
