#pragma once
// The one reader of XML from outside services (expat underneath), set up so that nothing
// outside the document is ever read: no external entity or DTD is loaded, a document
// that declares entities is refused, an entity that only an unread DTD could define is
// an error, and expat's amplification limits stay on.
//
// Character data reaches the handler in segments: a segment ends at every tag, comment,
// processing instruction and CDATA boundary, so a handler sees the text between two
// markup events as one piece. Text inside CDATA sections is passed only on request.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace search::xml {

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(std::string_view name, const Attributes& attributes) = 0;
  virtual void end(std::string_view name) = 0;
  // One segment of character data (entities resolved), untrimmed.
  virtual void text(std::string_view segment) = 0;
  // The text of one CDATA section (with `cdata_text` only); by default like other text.
  virtual void cdata(std::string_view segment) { text(segment); }
  // True once the handler has all it wants: reading stops there and succeeds, whatever
  // follows in the document.
  virtual bool done() const { return false; }
};

struct Error {
  std::string message;   // expat's text, or the reason the document was refused
  std::size_t byte = 0;  // position in the document where reading stopped
  unsigned long line = 0;
  unsigned long column = 0;
  std::string text() const;  // "<message> at line L column C"
};

struct Options {
  bool cdata_text = false;
  // Input that ends while elements are still open counts as the end of the document,
  // not as an error (a body cut off between records keeps the records before the cut).
  bool open_elements_at_end_ok = true;
};

tl::expected<void, Error> read(std::string_view document, Handler& handler, Options options = {});

}  // namespace search::xml
