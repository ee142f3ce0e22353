/*
 * Turns the page's raw messages into command calls and their outcome into one JSON shape, {"ok":
 * true, "value": ...} or {"ok": false, "error": ...}. A plain invocation is parsed strictly and
 * goes to invoke; an upload brings its request record as JSON and its form as bytes and goes to
 * invoke_bytes. Malformed input is answered in that same shape, before a command runs.
 */
#include "velmora_lib/shell/bridge.hpp"

#include "conf/config.hpp"
#include "utils/strict_json_document.hpp"
#include "utils/strict_json_members.hpp"
#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::shell::bridge {
namespace {

namespace sj = ::utils::strict_json;

struct Invocation {
  std::string cmd;
  nlohmann::json args;
};

// {"cmd": name, "args": any (an empty map when absent or null), "id": the window's tag of
// the reply}. Commands read their arguments from plain JSON, so a key given twice
// anywhere in them is refused here, where the text is still at hand.
sj::Result<Invocation> read_invocation(const sj::Value& value) {
  auto members = sj::Members::of(value, "Invocation");
  if (!members) return tl::unexpected(members.error());
  if (auto known = members->deny_unknown({"cmd", "args", "id"}); !known) return tl::unexpected(known.error());
  // Only a failing lookup matters here; the tag itself is not kept in the Invocation.
  if (auto id = members->optional("id"); !id) return tl::unexpected(id.error());
  Invocation out;
  auto cmd = members->required("cmd");
  if (!cmd) return tl::unexpected(cmd.error());
  auto name = sj::read_string(**cmd);
  if (!name) return tl::unexpected("cmd: " + name.error());
  out.cmd = std::move(*name);
  auto args = members->optional("args");
  if (!args) return tl::unexpected(args.error());
  if (!*args) {
    out.args = nlohmann::json::object();
    return out;
  }
  auto plain = sj::plain_json(**args, "args");
  if (!plain) return tl::unexpected(plain.error());
  out.args = std::move(*plain);
  return out;
}

}  // namespace

boost::asio::awaitable<nlohmann::json> handle(App app, std::string message) {
  auto read = sj::read_document(message, &read_invocation);
  if (!read) co_return nlohmann::json{{"ok", false}, {"error", "malformed invocation: " + read.error().detail}};
  auto result = co_await app.commands().invoke(app, read->cmd, std::move(read->args));
  if (!result) co_return nlohmann::json{{"ok", false}, {"error", result.error()}};
  co_return nlohmann::json{{"ok", true}, {"value", std::move(*result)}};
}

boost::asio::awaitable<nlohmann::json> handle_upload(App app, std::string record, std::string content_type,
                                                     std::string form) {
  // A record that does not parse, cannot become plain JSON or is no object gets the same answer:
  // plain stays null in the first two cases and fails the object test.
  auto request = sj::parse(record);
  nlohmann::json plain;
  if (request) {
    auto read = sj::plain_json(*request, "request");
    if (read) plain = std::move(*read);
  }
  if (!plain.is_object()) co_return nlohmann::json{{"ok", false}, {"error", "malformed upload request"}};
  // Indexing a missing key inserts null, so absent headers and headers of a wrong type both become
  // an empty object that can take the content type.
  if (!plain["headers"].is_object()) plain["headers"] = nlohmann::json::object();
  plain["headers"]["Content-Type"] = std::move(content_type);
  // Named first: g++ 12 mishandles temporaries built inside a co_await expression.
  std::string name = "velmora_formdata";
  nlohmann::json args = {{"request", std::move(plain)}};
  auto invoking = app.commands().invoke_bytes(app, std::move(name), std::move(args), std::move(form));
  auto result = co_await std::move(invoking);
  if (!result) co_return nlohmann::json{{"ok", false}, {"error", result.error()}};
  co_return nlohmann::json{{"ok", true}, {"value", std::move(*result)}};
}

std::uint64_t upload_limit() {
  const std::uint64_t mib = conf::config()->max_upload_size_mb;
  // Shifting by 20 turns MB into bytes, 150 into 157286400; from 2^44 MB on the shift would lose
  // high bits, so the limit is then the largest value.
  return mib > (UINT64_MAX >> 20) ? UINT64_MAX : mib << 20;
}

std::string upload_too_large() {
  return "The upload is larger than the limit of " + std::to_string(conf::config()->max_upload_size_mb) + " MB";
}

}  // namespace velmora_lib::shell::bridge
