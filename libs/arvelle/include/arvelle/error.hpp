#pragma once
// The errors of the agent runtime. Every error displays as a fixed prefix followed
// directly by what it carries; that text is the only form in which a failure leaves the
// runtime (inside an onAgentError or onToolError event).
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace arvelle {

// A non-empty list was asked for from no items.
struct EmptyListError {
  std::string display() const { return "Cannot create OneOrMany with an empty vector."; }
};

// A failure of the completion client.
struct CompletionError {
  enum class Kind { HttpError, JsonError, Json5Error, RequestError, ResponseError, ProviderError };
  Kind kind = Kind::RequestError;
  std::string detail;

  static CompletionError request(std::string text) { return {Kind::RequestError, std::move(text)}; }
  static CompletionError response(std::string text) { return {Kind::ResponseError, std::move(text)}; }
  std::string display() const;
};

struct AgentError {
  enum class Kind {
    EventSendError,
    BuildRequestError,
    CompletionError,
    SerializeError,
    DeserializeError,
    WebSearchError,
    KbSearchError,
    GeneralSearchError,
    ScholarSearchError,
    VerifyAgentError,
    DatabaseError,
    Cancelled,
    PaperSearchError,
  };
  Kind kind = Kind::DeserializeError;
  std::string detail;                         // the carried value's display text
  std::optional<CompletionError> completion;  // held whole by CompletionError

  static AgentError event_send(std::string text) { return {Kind::EventSendError, std::move(text), {}}; }
  static AgentError build_request(const EmptyListError& e) { return {Kind::BuildRequestError, e.display(), {}}; }
  static AgentError completion_error(CompletionError e) {
    auto text = e.display();
    return {Kind::CompletionError, std::move(text), std::move(e)};
  }
  static AgentError serialize(std::string text) { return {Kind::SerializeError, std::move(text), {}}; }
  static AgentError deserialize(std::string text) { return {Kind::DeserializeError, std::move(text), {}}; }
  static AgentError cancelled(std::string run_id) { return {Kind::Cancelled, std::move(run_id), {}}; }
  static AgentError of(Kind kind, std::string text) { return {kind, std::move(text), {}}; }

  std::string display() const;
};

template <class T>
using Result = tl::expected<T, AgentError>;

}  // namespace arvelle
