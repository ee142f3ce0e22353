#pragma once
// The paper every engine returns, its typed identifiers with their links, and the block
// with which the verification agent asks the model to check one paper.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace search::scholar::paper {

enum class PaperSource { Arxiv, SemanticScholar, GoogleScholar, PubMed };
const char* debug_name(PaperSource source);

struct PaperId {
  enum class Kind { Arxiv, PubMed, Doi, Pii, Pmc, Other };
  Kind kind = Kind::Other;
  std::string text;

  // The identifier a link or bare text names; never fails (at worst `Other`).
  static PaperId from_str(std::string_view text);
  // The paper's page for this identifier (HTTPS).
  std::string url() const;
  std::string debug() const;  // Arxiv("2301.01234")
  friend bool operator==(const PaperId&, const PaperId&) = default;
};

struct PaperIdHash {
  std::size_t operator()(const PaperId& id) const {
    return std::hash<std::string>{}(id.text) * 31 + static_cast<std::size_t>(id.kind);
  }
};

struct Paper {
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::int32_t> year;
  std::int32_t citations = 0;
  std::vector<PaperId> paper_id;
  std::optional<std::string> abstract_text;
  std::optional<std::string> url;
  std::vector<std::string> cites_ids;
  PaperSource source = PaperSource::Arxiv;
  std::string uuid;  // drawn by build()

  // The paper with a fresh identifier of its own.
  Paper build() &&;
  std::string debug() const;
  // The verification block: current time, query, criteria and the paper's fields, unescaped.
  std::string render(std::string_view original_query, std::string_view criteria) const;
};

}  // namespace search::scholar::paper
