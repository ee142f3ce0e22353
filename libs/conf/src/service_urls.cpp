#include "conf/service_urls.hpp"

#include <cstdlib>

namespace conf {

namespace {

std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text = value;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ServiceUrls service_urls() {
  ServiceUrls urls;
  urls.jina_search = setting("JINA_SEARCH_URL").value_or("https://s.jina.ai");
  urls.serpapi = setting("SERPAPI_URL").value_or("https://serpapi.com");
  urls.arxiv_api = setting("ARXIV_API_URL");
  urls.semantic_scholar = setting("SEMANTIC_SCHOLAR_URL").value_or("https://api.semanticscholar.org");
  urls.ncbi_eutils = setting("NCBI_EUTILS_URL").value_or("https://eutils.ncbi.nlm.nih.gov");
  const char* contact = std::getenv("SEMANTIC_SCHOLAR_CONTACT");
  urls.semantic_scholar_contact = contact == nullptr ? "" : contact;
  const char* ncbi_key = std::getenv("NCBI_API_KEY");
  if (ncbi_key != nullptr && *ncbi_key != '\0') urls.ncbi_api_key = ncbi_key;
  return urls;
}

}  // namespace conf
