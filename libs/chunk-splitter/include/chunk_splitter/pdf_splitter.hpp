#pragma once
// The document-tree chunker: cuts the nodes of a parsed document into chunks that
// stay inside one section, hold at most `chunk_size` tokens unless one piece alone
// is larger, and record where each piece lies on the pages. Images of the tree are
// written to files under the image folder, each named after its document so that the
// document's removal finds them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "chunk_splitter/pdf_tree.hpp"

namespace chunk_splitter::pdf_chunker {

struct ChunkPos {
  std::array<float, 4> bbox{};
  float height = 0;
  float width = 0;
  std::uint32_t page_no = 0;
  std::vector<std::size_t> text_idx;  // one element: the piece's index in text_list
};

struct PdfChunk {
  std::vector<std::string> text_list;
  std::string text;  // text_list joined with "\n"
  std::vector<ChunkPos> chunk_pos;
};

// Keys in declaration order.
nlohmann::ordered_json to_json(const ChunkPos& pos);
nlohmann::ordered_json to_json(const PdfChunk& chunk);

struct ChunkPdfError {
  enum class Kind { DetectedTitleError, IoError, EmptyPdfTree };
  Kind kind = Kind::EmptyPdfTree;
  std::string text;     // DetectedTitleError: the node's text
  std::string message;  // DetectedTitleError: detection's error; IoError: the system's text

  std::string display() const;
};

class ChunkSplitter {
 public:
  virtual ~ChunkSplitter() = default;
  // The error is the display text of the chunker's error.
  virtual tl::expected<std::vector<PdfChunk>, std::string> process(std::vector<pdf_tree::LexavoNode> nodes) const = 0;
};

class PdfTreeSpitter : public ChunkSplitter {
 public:
  class Builder;

  tl::expected<std::vector<PdfChunk>, std::string> process(std::vector<pdf_tree::LexavoNode> nodes) const override;
  tl::expected<std::vector<PdfChunk>, ChunkPdfError> chunk(std::vector<pdf_tree::LexavoNode> nodes) const;

  // The steps of `chunk`, each on the node list in place.
  tl::expected<void, ChunkPdfError> process_title(std::vector<pdf_tree::LexavoNode>& nodes) const;
  void insert_first_title(std::vector<pdf_tree::LexavoNode>& nodes) const;
  tl::expected<void, ChunkPdfError> extra_image(std::vector<pdf_tree::LexavoNode>& nodes) const;
  void image_caption(std::vector<pdf_tree::LexavoNode>& nodes) const;

  std::size_t chunk_size() const { return chunk_size_; }
  const std::string& image_dir() const { return image_dir_; }

 private:
  std::size_t chunk_size_ = 0;
  std::string title_;
  std::string image_dir_;
  std::string image_ref_prefix_ = "images";
  std::int64_t document_id_ = 0;
};

class PdfTreeSpitter::Builder {
 public:
  Builder& chunk_size(std::size_t v) {
    s_.chunk_size_ = v;
    return *this;
  }
  Builder& title(std::string v) {
    s_.title_ = std::move(v);
    return *this;
  }
  Builder& image_dir(std::string v) {
    s_.image_dir_ = std::move(v);
    return *this;
  }
  Builder& document_id(std::int64_t v) {
    s_.document_id_ = v;
    return *this;
  }
  PdfTreeSpitter build() const { return s_; }

 private:
  PdfTreeSpitter s_;
};

// The folder of the page pictures of the configuration's data folder
// ("<local_file_dir>/files/images").
std::filesystem::path picture_folder();

// The document a page picture was cut from, read from its name "<document id>-....png";
// none for a name of another form (pictures of earlier versions among them).
std::optional<std::int64_t> picture_document(const std::string& name);

// A chunker for one document, sized and placed by the current configuration
// (chunk_size, and the image folder "<local_file_dir>/files/images").
std::unique_ptr<ChunkSplitter> get_chunk_splitter(std::int64_t document_id, std::string title);

}  // namespace chunk_splitter::pdf_chunker
