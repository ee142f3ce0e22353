/*
 * Runs expat over a whole document and passes its events to a Handler. Character data is gathered
 * in State::segment and handed on at the next tag, comment, processing instruction or CDATA edge,
 * which keeps text and tags in document order. Parsing stops early when the handler reports done()
 * or when an entity is refused; read() then tells a wanted stop from an error.
 */
#include "xml_events.hpp"

#include <expat.h>

namespace search::xml {

namespace {

struct State {
  XML_Parser parser = nullptr;
  Handler* handler = nullptr;
  Options options;
  std::string segment;
  bool in_cdata = false;
  std::string refusal;  // set when a handler stopped the parser

  // expat may split one run of text over several calls, so the joined pieces are delivered here.
  // in_cdata picks the callback, and empty runs are not reported.
  void flush() {
    if (!segment.empty()) in_cdata ? handler->cdata(segment) : handler->text(segment);
    segment.clear();
  }
  // Keeps XML_StopParser to one call, as expat may still deliver some events after a stop.
  bool stopped = false;

  void stop_when_done() {
    if (stopped || !handler->done()) return;
    stopped = true;
    XML_StopParser(parser, XML_FALSE);
  }
  // The first reason is kept, and read() prefers it to expat's own error text.
  void refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    if (stopped) return;
    stopped = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

State& state(void* data) { return *static_cast<State*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto& s = state(data);
  s.flush();
  Attributes attributes;
  // attrs alternates name and value and ends with a null pointer.
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2) attributes.emplace_back(attrs[i], attrs[i + 1]);
  s.handler->start(name, attributes);
  s.stop_when_done();
}

void on_end(void* data, const XML_Char* name) {
  auto& s = state(data);
  s.flush();
  s.handler->end(name);
  s.stop_when_done();
}

void on_text(void* data, const XML_Char* text, int length) {
  auto& s = state(data);
  // With cdata_text off the segment stays empty, so no cdata event follows.
  if (s.in_cdata && !s.options.cdata_text) return;
  s.segment.append(text, static_cast<std::size_t>(length));
}

void on_boundary(void* data) { state(data).flush(); }
void on_comment(void* data, const XML_Char*) { on_boundary(data); }
void on_pi(void* data, const XML_Char*, const XML_Char*) { on_boundary(data); }
void on_cdata_start(void* data) {
  // Flushing comes first because the text so far belongs to the old mode and flush() chooses by
  // in_cdata.
  on_boundary(data);
  state(data).in_cdata = true;
}
void on_cdata_end(void* data) {
  on_boundary(data);
  state(data).in_cdata = false;
}

void on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                    const XML_Char*, const XML_Char*) {
  state(data).refuse(std::string("entity declarations are not accepted: ") + name);
}

void on_skipped_entity(void* data, const XML_Char* name, int) {
  state(data).refuse(std::string("undefined entity &") + name + ";");
}

}  // namespace

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

tl::expected<void, Error> read(std::string_view document, Handler& handler, Options options) {
  // Callers hand over text already decoded to UTF-8, whatever the declaration says.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return tl::unexpected(Error{"out of memory"});
  State s;
  s.parser = parser;
  s.handler = &handler;
  s.options = options;
  XML_SetUserData(parser, &s);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetCommentHandler(parser, on_comment);
  XML_SetProcessingInstructionHandler(parser, on_pi);
  XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
  XML_SetEntityDeclHandler(parser, on_entity_decl);
  XML_SetSkippedEntityHandler(parser, on_skipped_entity);

  tl::expected<void, Error> result;
  // Fed in pieces: expat takes an int length.
  constexpr std::size_t kPiece = 1 << 20;
  std::size_t fed = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    // An empty document still gets one call, with n 0 and last set, so expat can report it. A
    // document of 2.5 MiB goes in as 1, 1 and 0.5 MiB.
    const std::size_t n = std::min(kPiece, document.size() - fed);
    const bool last = fed + n == document.size();
    status = XML_Parse(parser, document.data() + fed, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
    fed += n;
    if (last) break;
  } while (status == XML_STATUS_OK);
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser);
    // expat reports NO_ELEMENTS when the input ends with elements still open, and also for an
    // empty document, so open_elements_at_end_ok accepts both. ABORTED counts as success only when
    // the handler is done and nothing was refused.
    const bool cut_short = code == XML_ERROR_NO_ELEMENTS && s.refusal.empty();
    const bool finished = code == XML_ERROR_ABORTED && s.refusal.empty() && handler.done();
    if (!finished && !(cut_short && options.open_elements_at_end_ok)) {
      Error e;
      e.message = !s.refusal.empty() ? s.refusal : XML_ErrorString(code);
      // The position has to be read before XML_ParserFree; a negative byte index, meaning unknown,
      // becomes 0.
      e.byte = static_cast<std::size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser)));
      e.line = XML_GetCurrentLineNumber(parser);
      e.column = XML_GetCurrentColumnNumber(parser);
      result = tl::unexpected(std::move(e));
    }
  }
  XML_ParserFree(parser);
  return result;
}

}  // namespace search::xml
