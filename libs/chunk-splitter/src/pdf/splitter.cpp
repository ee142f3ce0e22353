/*
 * Turns the nodes of a parsed PDF into chunks of limited length that remember where on the pages
 * their text came from. process checks the size limit and calls chunk, which first prepares the
 * nodes in a fixed order: detect titles, put the document title in front, save pictures to disk,
 * write image links. It then groups nodes under their titles and packs each group into chunks.
 * Picture files carry the document id in their name, which picture_document reads back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include "tracing/tracing.hpp"

#include "chunk_splitter/pdf_splitter.hpp"
#include "chunk_splitter/title.hpp"
#include "conf/config.hpp"
#include "pdf/base64.hpp"
#include "utils/str.hpp"
#include "utils/utf8.hpp"

namespace chunk_splitter::pdf_chunker {

using pdf_tree::LexavoNode;
using pdf_tree::NodeKind;

namespace {

// A single-precision value written in its own shortest form (0.1, not 0.10000000149011612).
nlohmann::ordered_json f32_json(float v) {
  // JSON has no notation for infinity or NaN, so these become null.
  if (!std::isfinite(v)) return nullptr;
  return std::strtod(fmt::format("{}", v).c_str(), nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ChunkPos& pos) {
  nlohmann::ordered_json j;
  auto box = nlohmann::ordered_json::array();
  for (float v : pos.bbox) box.push_back(f32_json(v));
  j["bbox"] = std::move(box);
  j["height"] = f32_json(pos.height);
  j["width"] = f32_json(pos.width);
  j["page_no"] = pos.page_no;
  j["text_idx"] = pos.text_idx;
  return j;
}

nlohmann::ordered_json to_json(const PdfChunk& chunk) {
  nlohmann::ordered_json j;
  j["text_list"] = chunk.text_list;
  j["text"] = chunk.text;
  auto positions = nlohmann::ordered_json::array();
  for (const auto& p : chunk.chunk_pos) positions.push_back(to_json(p));
  j["chunk_pos"] = std::move(positions);
  return j;
}

// text is used only for title errors; the I/O and empty-tree messages ignore it.
std::string ChunkPdfError::display() const {
  switch (kind) {
    case Kind::DetectedTitleError: return fmt::format("Failed to Detect Title `{}`, error: {}", text, message);
    case Kind::IoError: return "Failed to extra image, error: " + message;
    case Kind::EmptyPdfTree: break;
  }
  return "You must provide a valid PDF Tree";
}

namespace {

constexpr const char* kTarget = "chunk_splitter::pdf_chunker::splitter";

ChunkPdfError io_error(const std::string& message) { return {ChunkPdfError::Kind::IoError, {}, message}; }

// Gives names like "42-" plus eight random letters or digits and ".png". picture_document depends
// on the id standing before the first dash. The generator is per thread, so no lock is needed.
std::string picture_name(std::int64_t document_id) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = std::to_string(document_id) + "-";
  for (int i = 0; i < 8; ++i) name.push_back(kChars[pick(rng)]);
  return name + ".png";
}

tl::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::make_unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop continues from done, and a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return tl::make_unexpected(std::string(std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) return tl::make_unexpected(std::string(std::strerror(errno)));
  return {};
}

bool is_title_kind(const LexavoNode& n) { return n.type == NodeKind::Title || n.type == NodeKind::SectionTitle; }

}  // namespace

// Only section text is tested; a hit turns the node into a title and so starts or extends a title
// run in chunk. A failing test ends the whole run and reports the node's text.
tl::expected<void, ChunkPdfError> PdfTreeSpitter::process_title(std::vector<LexavoNode>& nodes) const {
  for (auto& node : nodes) {
    if (!(node.type == NodeKind::SectionText)) continue;
    auto title = utils::is_title(node.text);
    if (!title)
      return tl::make_unexpected(ChunkPdfError{ChunkPdfError::Kind::DetectedTitleError, node.text, title.error()});
    if (*title) node.type = {NodeKind::Title, {}};
  }
  return {};
}

// Needs the result of process_title, since a first node just recognised as a title makes the
// insertion unnecessary. The new title is a copy of the first node, so it takes over that node's
// page positions. An empty list stays empty.
void PdfTreeSpitter::insert_first_title(std::vector<LexavoNode>& nodes) const {
  if (nodes.empty() || is_title_kind(nodes.front())) return;
  LexavoNode first = nodes.front();
  first.text = title_;
  first.type = {NodeKind::Title, {}};
  nodes.insert(nodes.begin(), std::move(first));
}

// Replaces the encoded data in each image node with a reference to the saved file. It may run only
// once per list, since a second pass would take the reference for encoded data.
tl::expected<void, ChunkPdfError> PdfTreeSpitter::extra_image(std::vector<LexavoNode>& nodes) const {
  std::error_code ec;
  std::filesystem::path dir(image_dir_);
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return tl::make_unexpected(io_error(ec.message()));
  }
  for (auto& node : nodes) {
    if (!(node.type == NodeKind::Image) || !node.base64) continue;
    std::string encoded = std::move(*node.base64);
    // Cleared before decoding, so an image that fails to decode is left without data and its link
    // gets an empty target.
    node.base64.reset();
    auto bytes = decode_base64(encoded);
    if (!bytes) {
      TRACE_ERROR(kTarget, "extra image from lexavo response error {}, file name {}", bytes.error(), title_);
      // A picture that cannot be decoded costs only itself, whereas a file that cannot be written
      // ends the run.
      continue;
    }
    std::string name = picture_name(document_id_);
    if (auto written = write_file((dir / name).string(), *bytes); !written)
      return tl::make_unexpected(io_error(written.error()));
    TRACE_INFO(kTarget, "extra image {} from file {}", name, title_);
    node.base64 = image_ref_prefix_ + "/" + name;
  }
  return {};
}

// Has to follow extra_image, or the link would contain the encoded picture instead of its
// reference. Images without a caption keep the text they had.
void PdfTreeSpitter::image_caption(std::vector<LexavoNode>& nodes) const {
  for (auto& node : nodes) {
    if (!(node.type == NodeKind::Image) || !node.caption_text) continue;
    TRACE_INFO(kTarget, "process image caption text Some({})", nlohmann::json(*node.caption_text).dump());
    node.text = "![" + *node.caption_text + "](" + node.base64.value_or("") + ")";
  }
}

tl::expected<std::vector<PdfChunk>, ChunkPdfError> PdfTreeSpitter::chunk(std::vector<LexavoNode> nodes) const {
  if (auto r = process_title(nodes); !r) return tl::make_unexpected(r.error());
  insert_first_title(nodes);
  if (auto r = extra_image(nodes); !r) return tl::make_unexpected(r.error());
  image_caption(nodes);

  // Groups: a run of titles and the nodes up to the next title.
  std::vector<std::vector<const LexavoNode*>> groups;
  bool titles_only = false;  // the last group holds nothing but titles so far
  for (const auto& node : nodes) {
    const bool title = is_title_kind(node);
    // Consecutive titles share a group: title, title, text, title, text gives one group of three
    // nodes and one of two.
    if (groups.empty() || (title && !titles_only)) {
      groups.emplace_back();
      titles_only = true;
    }
    titles_only = titles_only && title;
    groups.back().push_back(&node);
  }

  std::vector<PdfChunk> chunks;
  for (const auto& group : groups) {
    PdfChunk current;
    std::size_t used = 0;
    // Leaves current empty for the next chunk but does not touch used, which the caller sets. The
    // newlines added between pieces are not counted in used.
    auto close = [&] {
      std::string joined;
      for (std::size_t i = 0; i < current.text_list.size(); ++i) {
        if (i) joined += '\n';
        joined += current.text_list[i];
      }
      current.text = std::move(joined);
      chunks.push_back(std::move(current));
      current = PdfChunk();
    };
    for (const LexavoNode* node : group) {
      // Caption nodes add no text of their own; image_caption has already put caption_text into
      // the image node.
      if (node->type == NodeKind::Caption) continue;
      std::vector<std::string> pieces;
      if (::utils::str::calculate_length(node->text) <= chunk_size_) pieces.push_back(node->text);
      else pieces = ::utils::str::split_text_into_chunks(node->text, chunk_size_, 0);
      const auto& pos = node->positions;
      // Boxes and page numbers belong together by index; surplus entries of the longer list are
      // ignored.
      const std::size_t pairs = std::min(pos.bbox.size(), pos.page_no.size());
      for (auto& piece : pieces) {
        std::size_t length = ::utils::str::calculate_length(piece);
        // With a limit of 100 and 60 used, a piece of 50 closes the chunk and starts the next with
        // used at 50. The check for an empty list prevents an empty chunk when a single piece
        // exceeds the limit.
        if (!current.text_list.empty() && used + length > chunk_size_) {
          close();
          used = length;
        } else {
          used += length;
        }
        // Recorded before the piece is appended, so the current list size is the index the piece
        // will get. Each piece of a split node carries all positions of that node.
        for (std::size_t i = 0; i < pairs; ++i)
          current.chunk_pos.push_back(
              {pos.bbox[i], pos.page_height, pos.page_width, pos.page_no[i], {current.text_list.size()}});
        current.text_list.push_back(std::move(piece));
      }
    }
    // Groups are closed separately, so no chunk mixes text from two groups, and a group of
    // captions alone yields none.
    if (!current.text_list.empty()) close();
  }
  return chunks;
}

tl::expected<std::vector<PdfChunk>, std::string> PdfTreeSpitter::process(std::vector<LexavoNode> nodes) const {
  // Checked before anything else, so a bad limit writes no picture files.
  if (chunk_size_ < 1) return tl::make_unexpected(std::string("chunk_size must be at least 1"));
  auto chunks = chunk(std::move(nodes));
  if (!chunks) return tl::make_unexpected(chunks.error().display());
  return std::move(*chunks);
}

std::filesystem::path picture_folder() {
  return std::filesystem::path(conf::config()->local_file_dir) / "files" / "images";
}

// Reads the id from a name made by picture_name: "42-abcdefgh.png" gives 42. The part between dash
// and extension is not checked.
std::optional<std::int64_t> picture_document(const std::string& name) {
  const std::size_t dash = name.find('-');
  // At most 18 digits are accepted, which always fit in 64 signed bits, so the loop below cannot
  // overflow. A leading dash is refused, which rules out negative ids.
  if (dash == 0 || dash == std::string::npos || dash > 18 || !name.ends_with(".png")) return std::nullopt;
  std::int64_t id = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    id = id * 10 + (name[i] - '0');
  }
  return id;
}

// Pictures go to picture_folder, so code looking for them can use the same function. The reference
// prefix is not set here and stays as the builder provides it.
std::unique_ptr<ChunkSplitter> get_chunk_splitter(std::int64_t document_id, std::string title) {
  auto config = conf::config();
  const std::filesystem::path dir = picture_folder();
  return std::make_unique<PdfTreeSpitter>(PdfTreeSpitter::Builder()
                                              .chunk_size(config->chunk_size)
                                              .title(std::move(title))
                                              .image_dir(::utils::utf8::lossy(dir.string()))
                                              .document_id(document_id)
                                              .build());
}

}  // namespace chunk_splitter::pdf_chunker
