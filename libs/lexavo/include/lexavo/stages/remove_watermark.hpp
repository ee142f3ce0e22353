#pragma once
// Stage 1: watermark marked-content sequences removed from the pages' content streams.
// The stage never fails the pipeline: on any error the document stays as it was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexavo/pipeline/pipeline.hpp"

namespace lexavo::stages {

// A token of a content stream, by byte range.
struct ContentToken {
  enum class Kind { Name, Operator, Other };
  Kind kind = Kind::Other;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The tokens of content-stream bytes, one at a time: strings, hexadecimal strings and
// inline image data are single tokens (comments are skipped), so nothing inside them
// reads as a name or operator. Keeps no list: memory does not grow with the stream.
class ContentLexer {
 public:
  explicit ContentLexer(std::string_view content) : content_(content) {}
  std::optional<ContentToken> next();

 private:
  std::string_view content_;
  std::size_t at_ = 0;
  std::optional<ContentToken> pending_;  // the data of an inline image after its ID
};

// All tokens of content-stream bytes.
std::vector<ContentToken> tokenize_content(std::string_view content);

// Removes, in one pass from the start, each sequence from a "/Artifact" name through
// the EMC that balances the first BDC after it, as long as the sequence holds "/Subtype"
// and "Watermark"; stops at the first artifact sequence that is not a watermark. Returns
// whether anything was removed. A stream without "/Artifact" is not tokenised.
bool remove_watermark_sequences(std::string& content);

// Content streams that decode past this many bytes end the stage's work.
inline constexpr std::size_t kMaxContentStreamBytes = 256u << 20;

class RemoveWatermarkStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "RemoveWatermarkStage"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
};

}  // namespace lexavo::stages
