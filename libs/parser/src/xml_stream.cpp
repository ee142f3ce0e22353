/*
 * Inflates one zip entry in chunks of 64 KiB and pushes each chunk through expat, so memory use
 * does not grow with the size of the entry. stream_part owns the zip file and the parser for the
 * length of one call; expat calls back into on_start, on_end and on_text, which reach the caller's
 * XmlEvents through a Feed. A handler ends the read by setting `stop`: the callback then halts the
 * parser, XML_Parse fails, and stream_part returns the handler's text as the error.
 */
#include "xml_stream.hpp"

#include <expat.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

namespace parser::xlsx {
namespace {

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Feed {
  XML_Parser parser;
  XmlEvents* events;
  void stop_if_asked() {
    if (events->stop) XML_StopParser(parser, XML_FALSE);
  }
};

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* feed = static_cast<Feed*>(user);
  // Expat can still deliver an event after XML_StopParser, such as the end of an empty element, so
  // a handler that has stopped is shielded here.
  if (feed->events->stop) return;
  feed->events->start(local_name(name), attributes);
  feed->stop_if_asked();
}
void on_end(void* user, const XML_Char* name) {
  auto* feed = static_cast<Feed*>(user);
  if (feed->events->stop) return;
  feed->events->end(local_name(name));
  feed->stop_if_asked();
}
void on_text(void* user, const XML_Char* text, int length) {
  auto* feed = static_cast<Feed*>(user);
  if (feed->events->stop) return;
  // Expat may hand over one run of text in several calls, so handlers have to join the pieces
  // themselves.
  feed->events->text(std::string_view(text, static_cast<std::size_t>(length)));
  feed->stop_if_asked();
}

}  // namespace

std::string_view attribute_of(const char** attributes, std::string_view name) {
  // The first match wins: with both `r:id` and `id` present, asking for `id` returns whichever
  // comes first.
  for (const char** a = attributes; a && a[0] && a[1]; a += 2)
    if (local_name(a[0]) == name) return a[1];
  return {};
}

tl::expected<void, std::string> stream_part(zip_t* zip, const std::string& name, zip_uint64_t max_bytes,
                                            XmlEvents& events) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, name.c_str(), 0, &st) != 0) return tl::make_unexpected(fmt::format("missing part {}", name));
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > max_bytes)
    return tl::make_unexpected(fmt::format("part {} is too large", name));
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen(zip, name.c_str(), 0));
  if (!file) return tl::make_unexpected(fmt::format("cannot open part {}", name));
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return tl::make_unexpected(std::string("cannot create an XML reader"));
  Feed feed{parser.get(), &events};
  XML_SetUserData(parser.get(), &feed);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);

  std::vector<char> chunk(64u << 10);
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
    if (n < 0) return tl::make_unexpected(fmt::format("cannot read part {}", name));
    total += static_cast<zip_uint64_t>(n);
    // The size in the archive's directory is the writer's claim only.
    if (total > max_bytes) return tl::make_unexpected(fmt::format("part {} is too large", name));
    // The empty read at the end is passed on as the final chunk; without it expat would not report
    // elements left open.
    const bool last = n == 0;
    if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // Checked first, because a stopped parser would otherwise be reported with expat's own abort
      // message.
      if (events.stop) return tl::make_unexpected(*events.stop);
      return tl::make_unexpected(fmt::format("{}: {} at line {}", name, XML_ErrorString(XML_GetErrorCode(parser.get())),
                                             XML_GetCurrentLineNumber(parser.get())));
    }
    if (last) break;
  }
  return {};
}

}  // namespace parser::xlsx
