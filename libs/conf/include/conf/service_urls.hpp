#pragma once
// Where the outside search services are reached. Each address is an optional setting
// (an environment variable read at every call, so a replaced environment applies to the
// next search) whose default is the real service; tests point them at loopback fakes.
// Addresses are origins: scheme and host, no path, no trailing slash.
#include <optional>
#include <string>

namespace conf {

struct ServiceUrls {
  std::string jina_search;  // JINA_SEARCH_URL, default https://s.jina.ai
  std::string serpapi;      // SERPAPI_URL, default https://serpapi.com
  // ARXIV_API_URL; unset leaves each arXiv client its own default (the recommender's is
  // plain HTTP, the engine's HTTPS), see kArxivApiHttp / kArxivApiHttps.
  std::optional<std::string> arxiv_api;
  std::string semantic_scholar;  // SEMANTIC_SCHOLAR_URL, default https://api.semanticscholar.org
  std::string ncbi_eutils;       // NCBI_EUTILS_URL, default https://eutils.ncbi.nlm.nih.gov
  // SEMANTIC_SCHOLAR_CONTACT: the contact address in the Semantic Scholar User-Agent; empty by default.
  std::string semantic_scholar_contact;
  // NCBI_API_KEY: the E-utilities API key, sent with every E-utilities request when set;
  // it raises the request rate NCBI allows. A secret: never logged.
  std::optional<std::string> ncbi_api_key;
};

inline constexpr const char* kArxivApiHttp = "http://export.arxiv.org";
inline constexpr const char* kArxivApiHttps = "https://export.arxiv.org";

ServiceUrls service_urls();

}  // namespace conf
