#include "engine_request.hpp"

#include "../outside_http.hpp"
#include "blocking/pool.hpp"
#include "utils/url_encode.hpp"

namespace search::scholar::engine {

boost::asio::awaitable<tl::expected<std::string, SearchError>> engine_get(EngineGet r) {
  auto send = [&r]() -> tl::expected<std::string, SearchError> {
    utils::http::Request request;
    request.url = r.url + "?" + utils::url_encode::form(r.params);
    auto answer = outside::get(request);
    if (!answer)
      return tl::unexpected(SearchError::request(r.engine, answer.error().head_received ? r.read_step : r.send_step,
                                                 answer.error().message));
    return answer->text();
  };
  co_return co_await blocking::run(send);
}

}  // namespace search::scholar::engine
