/*
 * Serves files below one folder as HTTP responses. The handler from `serve_dir` first screens the
 * requested path as text, then resolves it on disk and uses `inside` to confirm that the result
 * lies under the folder. A directory leads to a redirect or its `index.html`, and a regular file
 * is read by `file_response` with a type from `content_type_for`. Requests that fail a check get
 * an empty 404, so the reply does not tell which check it was.
 */
#include "server/static_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <utility>

namespace server {
namespace fs = std::filesystem;
namespace {

// Compares whole path components, not characters: with base `/srv/www`, the path `/srv/www2/a` is
// outside although its text begins the same way. The base itself counts as inside. Both paths must
// already be canonical, since ".." and links are not resolved here.
bool inside(const fs::path& base, const fs::path& candidate) {
  auto b = base.begin(), c = candidate.begin();
  for (; b != base.end(); ++b, ++c) {
    if (b->empty()) continue;  // trailing separator of the base
    if (c == candidate.end() || *b != *c) return false;
  }
  return true;
}

Response file_response(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return empty_response(http::status::not_found);
  // The whole file is held in memory before the response is built.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text_response(http::status::ok, std::move(bytes), content_type_for(file.filename().string()));
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"xml", "text/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  }};
  // Only the text after the last dot counts, in lower case: "Logo.PNG" gives "png" and so
  // "image/png", while "LICENSE" has no dot and gets the binary default. The returned views point
  // at string literals and stay valid.
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Handler serve_dir(fs::path folder) {
  // The coroutine reads `folder` from the closure, not from its own frame, so the handler must
  // outlive every response it is still producing.
  return [folder = std::move(folder)](RequestContext& ctx) -> asio::awaitable<Response> {
    const Response not_found = empty_response(http::status::not_found);
    const std::string* param = ctx.param("path");
    const std::string relative = param ? *param : std::string();

    // A ".." segment (also when it arrived percent-encoded) never reaches the file system.
    std::string_view rest = relative;
    // Checks segment by segment: "a/../b" is refused at its second segment, while "a..b" passes
    // because the segment is not exactly "..". The last segment has no slash after it and is
    // checked before the loop ends.
    while (true) {
      auto slash = rest.find('/');
      auto segment = rest.substr(0, slash);
      if (segment == ".." || segment.find('\\') != std::string_view::npos) co_return not_found;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // System calls end a path at the first NUL, so the name opened would differ from the name
    // checked.
    if (relative.find('\0') != std::string::npos) co_return not_found;

    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec) co_return not_found;
    // `relative_path` drops a leading slash; without it, joining an absolute path would replace
    // `base` altogether. `canonical` follows symbolic links and fails on missing files, so a link
    // that leads out of the folder is caught by `inside`.
    const fs::path target = fs::canonical(base / fs::path(relative).relative_path(), ec);
    if (ec || !inside(base, target)) co_return not_found;

    if (fs::is_directory(target, ec)) {
      const auto path = ctx.path();
      // Without the final slash, a browser would resolve relative links in the index page against
      // the parent directory. `/docs?x=1` is redirected to `/docs/?x=1`, keeping the query.
      if (path.empty() || path.back() != '/') {
        std::string location(path);
        location += '/';
        if (auto q = ctx.query(); !q.empty()) location.append("?").append(q);
        co_return redirect_response(http::status::temporary_redirect, location);
      }
      // The index file is resolved and checked anew, because it can itself be a link to somewhere
      // outside the folder.
      const fs::path index = fs::canonical(target / "index.html", ec);
      if (ec || !inside(base, index) || !fs::is_regular_file(index, ec)) co_return not_found;
      co_return file_response(index);
    }
    if (!fs::is_regular_file(target, ec)) co_return not_found;
    co_return file_response(target);
  };
}

}  // namespace server
