/*
 * Sends Redis commands over blocking hiredis contexts and copies the answers into plain values.
 * The set lends out an idle connection or opens one, runs the command without holding its lock,
 * and takes the connection back unless its context has recorded an error. A connection has no lock
 * of its own, so one thread at a time may use it; moving its pointer out of the idle list ensures
 * that here. Failures travel as strings whose prefix names the kind: InvalidClientConfig, IoError
 * or ResponseError.
 */
#include "storage/redis_client.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>

#include <charconv>
#include <thread>

namespace pipeline_job::storage::redis {
namespace {

constexpr std::chrono::seconds kConnectTimeout{10};
constexpr std::chrono::seconds kCommandTimeout{30};
// How long a command's reply is looked for before its thread sleeps on the socket.
constexpr std::chrono::microseconds kReplyLookout{200};

timeval to_timeval(std::chrono::seconds s) { return timeval{static_cast<time_t>(s.count()), 0}; }

// Copies the whole reply tree, recursing into arrays, so the caller can free the hiredis object at
// once. A type without a case here becomes Nil and its content is dropped.
Reply convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::Status;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::Error;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::String;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::Array;
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
      break;
    default: out.type = Reply::Type::Nil;
  }
  return out;
}

// from_chars stops at the first character that is no digit, so the end is compared too: "6379x" is
// refused, as are an empty text and a number too large for int.
bool parse_int(std::string_view text, int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

tl::expected<Address, std::string> Address::parse(const std::string& url) {
  const std::string scheme = "redis://";
  if (url.rfind(scheme, 0) != 0) return tl::unexpected(std::string("InvalidClientConfig: Redis URL did not parse"));
  std::string rest = url.substr(scheme.size());
  Address a;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    const std::string db = rest.substr(slash + 1);
    if (!db.empty() && !parse_int(db, a.db))
      return tl::unexpected(std::string("InvalidClientConfig: Invalid database number"));
    rest = rest.substr(0, slash);
  }
  // The last '@' ends the user part and the first ':' within it starts the password, so
  // "u:p@q:r@h" yields the password "p@q:r".
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (auto colon = userinfo.find(':'); colon != std::string::npos) userinfo = userinfo.substr(colon + 1);
    if (!userinfo.empty()) a.password = userinfo;
  }
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    if (!parse_int(rest.substr(colon + 1), a.port) || a.port <= 0 || a.port > 65535)
      return tl::unexpected(std::string("InvalidClientConfig: Invalid port"));
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) return tl::unexpected(std::string("InvalidClientConfig: Missing hostname"));
  a.host = rest;
  return a;
}

tl::expected<std::unique_ptr<Connection>, std::string> Connection::open(const Address& address) {
  redisContext* c = redisConnectWithTimeout(address.host.c_str(), address.port, to_timeval(kConnectTimeout));
  if (!c) return tl::unexpected(std::string("IoError: could not allocate a connection"));
  if (c->err) {
    // errstr lives inside the context, so it is copied before the context is freed.
    std::string message = c->errstr;
    redisFree(c);
    return tl::unexpected("IoError: " + message);
  }
  redisSetTimeout(c, to_timeval(kCommandTimeout));
  // From here the Connection owns the context, and the early returns below close it through the
  // destructor.
  std::unique_ptr<Connection> conn(new Connection(c));
  if (address.password) {
    if (auto r = conn->command({"AUTH", *address.password}); !r) return tl::unexpected(r.error());
  }
  // A new connection starts in database 0, so only another one needs SELECT. It follows AUTH
  // because a server that wants a password refuses it before.
  if (address.db != 0) {
    if (auto r = conn->command({"SELECT", std::to_string(address.db)}); !r) return tl::unexpected(r.error());
  }
  return conn;
}

Connection::~Connection() { redisFree(c_); }

bool Connection::broken() const { return c_->err != 0; }
int Connection::fd() const { return c_->fd; }

tl::expected<Reply, std::string> Connection::command(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  // Lengths go along with the pointers, so an argument may contain spaces or zero bytes. The
  // pointers refer into `args` and are needed only until the command is formatted below.
  for (const auto& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  if (redisAppendCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lengths.data()) != REDIS_OK)
    return tl::unexpected(std::string("IoError: ") + (c_->err ? c_->errstr : "could not write the command"));
  // Appending only fills the output buffer. It must be written out here because the look-out reads
  // the socket directly and would otherwise wait for an answer to an unsent command.
  for (int written = 0; !written;)
    if (redisBufferWrite(c_, &written) != REDIS_OK) return tl::unexpected(std::string("IoError: ") + c_->errstr);
  void* raw = nullptr;
  if (!look_for_reply(raw)) return tl::unexpected(std::string("IoError: ") + c_->errstr);
  // The look-out ended without a reply, so this call blocks until one arrives or the command
  // time-out marks the context as failed.
  if (!raw && redisGetReply(c_, &raw) != REDIS_OK) raw = nullptr;
  if (!raw) return tl::unexpected(std::string("IoError: ") + (c_->err ? c_->errstr : "no reply"));
  Reply reply = convert(static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  // A server error leaves the context's own error unset, so the connection can be used again.
  if (reply.type == Reply::Type::Error) return tl::unexpected("ResponseError: " + reply.text);
  return reply;
}

// A busy server answers within tens of microseconds, but a thread that sleeps until the
// reply arrives is woken much later when its CPU has gone idle meanwhile (several hundred
// microseconds on a virtual machine, more than the round trip itself). So the reply is
// looked for without sleeping for a short while first, giving the CPU to any other
// thread that waits for it; a slower reply is then waited for as before.
bool Connection::look_for_reply(void*& raw) {
  const auto until = std::chrono::steady_clock::now() + kReplyLookout;
  for (;;) {
    // The reader is asked before the socket, and again after each read, since one read may bring
    // only part of a reply.
    if (redisGetReplyFromReader(c_, &raw) != REDIS_OK) return false;
    if (raw) return true;
    pollfd p{c_->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      if (redisBufferRead(c_) != REDIS_OK) return false;
      continue;
    }
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::yield();
  }
}

// An empty optional means that no complete reply came in time; a partial one stays in the reader
// for the next call. Unlike `command`, a server error is handed over as a Reply of type Error.
tl::expected<std::optional<Reply>, std::string> Connection::read_pending(std::chrono::milliseconds wait) {
  void* raw = nullptr;
  if (redisGetReplyFromReader(c_, &raw) != REDIS_OK) return tl::unexpected(std::string("IoError: ") + c_->errstr);
  if (!raw) {
    pollfd p{c_->fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::optional<Reply>{};
    if (redisBufferRead(c_) != REDIS_OK) return tl::unexpected(std::string("IoError: ") + c_->errstr);
    if (redisGetReplyFromReader(c_, &raw) != REDIS_OK) return tl::unexpected(std::string("IoError: ") + c_->errstr);
    if (!raw) return std::optional<Reply>{};
  }
  Reply reply = convert(static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  return std::optional<Reply>{std::move(reply)};
}

tl::expected<Reply, std::string> ConnectionSet::command(const std::vector<std::string>& args) {
  std::unique_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!conn) {
    auto opened = Connection::open(address_);
    if (!opened) return tl::unexpected(opened.error());
    conn = std::move(*opened);
  }
  auto reply = conn->command(args);
  // A timed-out connection is dropped here too, so its late reply can't be taken for the answer to
  // the next command.
  if (!conn->broken()) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(conn));
  }
  return reply;
}

}  // namespace pipeline_job::storage::redis
