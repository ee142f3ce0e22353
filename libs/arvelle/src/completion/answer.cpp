/*
 * Turns the JSON of a chat completion server into plain values: a whole answer, one chunk of a
 * stream, or the error object of a refused call. The readers walk the parsed text through
 * sj::Members and stop at the first failure. read_answer and read_chunk hand that failure back as
 * text, while read_api_error gives nothing for a body it cannot read, so that its caller can fall
 * back to the raw text. No state is kept between calls.
 */
#include "arvelle/completion/answer.hpp"

#include "utils/strict_json_document.hpp"
#include "utils/strict_json_members.hpp"

namespace arvelle::completion {
namespace {

namespace sj = utils::strict_json;

// Expands to a declaration and an if that leaves the enclosing function, so it needs a braced
// block around it. The variable stays the result itself: *var is the value, and **var is what an
// optional value holds.
#define ANSWER_TRY(var, expr) \
  auto var = (expr); \
  if (!var) return tl::unexpected(std::move(var.error()))

// Errors carry the member's path ("usage.total_tokens: ...") so a document's reader can
// place them.
template <class T>
sj::Result<T> at(std::string_view path, sj::Result<T> read) {
  if (!read) return tl::unexpected(std::string(path) + ": " + read.error());
  return read;
}

sj::Result<Usage> read_usage(const sj::Members& usage) {
  auto count = [&usage](const char* name) {
    return at(std::string("usage.") + name, usage.get_optional(name, sj::read_u64));
  };
  ANSWER_TRY(prompt, count("prompt_tokens"));
  ANSWER_TRY(completion, count("completion_tokens"));
  ANSWER_TRY(total, count("total_tokens"));
  // A count the server left out becomes 0. The total is not summed from the others, so
  // prompt_tokens 5 on its own gives {5, 0, 0}.
  return Usage{prompt->value_or(0), completion->value_or(0), total->value_or(0)};
}

// Where an error in choice `i` sits: "choices[2]", or "choices[2].delta.content" for a
// member's content. Built only for an error: a stream reads one choice per token.
template <class T>
sj::Result<T> in_choice(std::size_t i, sj::Result<T> read, std::string_view member = {}) {
  if (read) return read;
  std::string place = "choices[" + std::to_string(i) + "]";
  if (!member.empty()) place += "." + std::string(member) + ".content";
  return tl::unexpected(place + ": " + read.error());
}

// The content of choice `i`'s record `name` ("message" or "delta"); empty when either is
// absent or null.
sj::Result<std::string> content_of(const sj::Value& choice, std::size_t i, std::string_view name,
                                   std::string_view record) {
  ANSWER_TRY(c, in_choice(i, sj::Members::of(choice, "Choice")));
  ANSWER_TRY(message, in_choice(i, c->optional_record(name, record)));
  if (!*message) return std::string();
  ANSWER_TRY(content, in_choice(i, (*message)->get_optional("content", sj::read_string), name));
  return std::move(*content).value_or("");
}

sj::Result<Answer> read_answer_value(const sj::Value& value) {
  ANSWER_TRY(answer, sj::Members::of(value, "ChatCompletion"));
  // The list is required here, unlike in a chunk. Each choice adds one text, even an empty one.
  ANSWER_TRY(choices, answer->array("choices"));
  ANSWER_TRY(usage, answer->optional_record("usage", "Usage"));
  Answer out;
  for (std::size_t i = 0; i < (*choices)->size(); ++i) {
    ANSWER_TRY(text, content_of((**choices)[i], i, "message", "Message"));
    out.texts.push_back(std::move(*text));
  }
  if (*usage) {
    ANSWER_TRY(counts, read_usage(**usage));
    out.usage = *counts;
  }
  out.raw = value.to_json();
  return out;
}

// The text shown for an error object: its message, else its compact JSON.
sj::Result<std::string> error_text(const sj::Value& error) {
  auto e = sj::Members::of(error, "ApiError");
  if (e) {
    ANSWER_TRY(message, e->get_optional("message", sj::read_string));
    if (*message) return std::move(**message);
  }
  // Reached for an error without a message and for one that is no object: the error "busy" is
  // shown with its JSON quotes. Invalid UTF-8 is replaced because the default handler would throw.
  return error.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

sj::Result<Chunk> read_chunk_value(const sj::Value& value) {
  ANSWER_TRY(chunk, sj::Members::of(value, "ChatCompletionChunk"));
  // All three members are read before one is used, so a choices member that cannot be read fails
  // the chunk even when it also carries an error.
  ANSWER_TRY(error, chunk->optional("error"));
  ANSWER_TRY(usage, chunk->optional_record("usage", "Usage"));
  ANSWER_TRY(choices, chunk->optional_array("choices"));
  Chunk out;
  // One kind of content comes out: an error hides usage and choices, and usage hides choices.
  if (*error) {
    ANSWER_TRY(text, error_text(**error));
    out.error = std::move(*text);
    return out;
  }
  if (*usage) {
    ANSWER_TRY(counts, read_usage(**usage));
    out.usage = *counts;
    return out;
  }
  if (*choices == nullptr) return out;
  for (std::size_t i = 0; i < (*choices)->size(); ++i) {
    ANSWER_TRY(text, content_of((**choices)[i], i, "delta", "Delta"));
    // The texts of several choices are joined in order, "ab" and "c" giving "abc".
    if (out.text.empty()) {
      out.text = std::move(*text);
    } else {
      out.text += *text;
    }
  }
  return out;
}

}  // namespace

sj::Result<Answer> read_answer(std::string_view body) {
  auto answer = sj::read_document(body, &read_answer_value);
  if (!answer) return tl::unexpected(std::move(answer.error().detail));
  return std::move(*answer);
}

sj::Result<Chunk> read_chunk(std::string_view data) {
  auto value = sj::parse(data);
  auto chunk = value ? read_chunk_value(*value) : sj::Result<Chunk>(tl::unexpect, value.error());
  if (!chunk) return tl::unexpected("failed to deserialize stream chunk: " + chunk.error());
  return chunk;
}

std::optional<ApiError> read_api_error(std::string_view body) {
  auto value = sj::parse(body);
  if (!value) return std::nullopt;
  auto answer = sj::Members::of(*value, "ErrorResponse");
  if (!answer) return std::nullopt;
  auto error = answer->optional("error");
  if (!error || !*error) return std::nullopt;
  // An error that is no object yields nothing here, although a chunk would show it as JSON.
  auto fields = sj::Members::of(**error, "ApiError");
  if (!fields) return std::nullopt;
  auto type = fields->get_optional("type", sj::read_string);
  auto message = error_text(**error);
  if (!type || !message) return std::nullopt;
  return ApiError{std::move(*type), std::move(*message)};
}

}  // namespace arvelle::completion
