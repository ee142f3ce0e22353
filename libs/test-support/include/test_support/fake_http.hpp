#pragma once
// A loopback HTTP server that stands in for an outside service in tests: it answers
// with scripted responses, records every request, and injects faults (error statuses,
// slow or hung answers, connections closed early, streamed bodies that break off).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct FakeRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const;
};

struct FakeResponse {
  enum class Fault {
    None,
    CloseBeforeResponse,  // accept the request, then drop the connection
    CloseMidBody,         // send headers and the first chunk, then drop the connection
    Hang,                 // never answer (until the server stops)
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When non-empty the body is sent chunked, one flush per entry (server-sent events,
  // streamed downloads); `body` is then ignored.
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay{0};        // before the status line
  std::chrono::milliseconds chunk_delay{0};  // between chunks
  // Called with a chunk's index once it has been written to the socket (for timing).
  std::function<void(std::size_t)> on_chunk_written;
  Fault fault = Fault::None;

  static FakeResponse json(std::string body, int status = 200);
  static FakeResponse text(std::string body, int status = 200, std::string content_type = "text/plain");
  static FakeResponse sse(const std::vector<std::string>& data_frames);  // "data: <frame>\n\n" each
  // A whole HTTP/1.1 answer as written in a fixture: status line, header lines, a blank
  // line and the body (line ends LF or CRLF).
  static FakeResponse from_http(const std::string& message);
};

// A service that answers `limited` to every request beyond `per_second` within the last
// second (the requests refused count too, as a service's counter does), and otherwise as
// `handler` does.
std::function<FakeResponse(const FakeRequest&)> rate_limited(std::function<FakeResponse(const FakeRequest&)> handler,
                                                             int per_second, FakeResponse limited);

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  FakeHttpServer();  // listens on 127.0.0.1 at a free port
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Exact path match (query ignored); method "*" matches any. Later routes win.
  void route(const std::string& method, const std::string& path, Handler handler);
  // Successive answers for one route; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<FakeResponse> answers);
  // Answers every request that no route matches (by default a 404 naming it).
  void fallback(Handler handler);

  // Every later connection is accepted and then neither read nor answered: a peer that
  // hangs before its protocol's first answer (a handshake, a status line).
  void hold_connections();
  int connections_accepted() const;

  // Chunked answers that the client stopped reading: a chunk could not be written
  // because the client had closed its connection.
  int streams_closed_by_client() const;

  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(const std::string& path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
