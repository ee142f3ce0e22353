#include "arvelle/error.hpp"

namespace arvelle {

std::string CompletionError::display() const {
  switch (kind) {
    case Kind::HttpError: return "HttpError: " + detail;
    case Kind::JsonError: return "JsonError: " + detail;
    case Kind::Json5Error: return "Json5Error: " + detail;
    case Kind::RequestError: return "RequestError: " + detail;
    case Kind::ResponseError: return "ResponseError: " + detail;
    case Kind::ProviderError: return "ProviderError: " + detail;
  }
  return detail;
}

std::string AgentError::display() const {
  const char* prefix = "";
  switch (kind) {
    case Kind::EventSendError: prefix = "Event Send error: "; break;
    case Kind::BuildRequestError: prefix = "BuildRequestError: "; break;
    case Kind::CompletionError: prefix = "CompletionError: "; break;
    case Kind::SerializeError: prefix = "Serialize Error: "; break;
    case Kind::DeserializeError: prefix = "Deserialize Error: "; break;
    case Kind::WebSearchError: prefix = "WebSearch Error: "; break;
    case Kind::KbSearchError: prefix = "Kb Search Error: "; break;
    case Kind::GeneralSearchError: prefix = "Search Error: "; break;
    case Kind::ScholarSearchError: prefix = "Scholar Search Error: "; break;
    case Kind::VerifyAgentError: prefix = "Verify Agent Error: "; break;
    case Kind::DatabaseError: prefix = "Agent Error: "; break;
    case Kind::Cancelled: prefix = "Agent Or Tool is Cancelled, run_id: "; break;
    case Kind::PaperSearchError: prefix = "Scholar Search Error: "; break;
  }
  return prefix + detail;
}

}  // namespace arvelle
