// One forward pass over the document with a stack of frames, one per open element that is
// being read (a record, a text field, an inline piece) or passed over. Nothing of a
// skipped element is built.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "../../outside_http.hpp"
#include "../../xml_events.hpp"
#include "search/scholar/pubmed_records.hpp"
#include "tables.hpp"
#include "tracing/tracing.hpp"

namespace search::scholar::engine::pubmed {

namespace {

constexpr const char* kTarget = "search::scholar::engine::esearch";
constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

using fields::Field;
using fields::Kind;
using fields::Presence;
using fields::RecordTable;

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool blank(std::string_view text) {
  for (const char c : text)
    if (!xml_space(c)) return false;
  return true;
}

// The text as an error quotes it (its head only): quotes, backslashes and control
// characters escaped. Not named quoted: a std::string argument would find std::quoted.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : outside::quote_body(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char code[16];
          std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

enum class FieldState : std::uint8_t { Unseen, Seen, Failed };

struct Frame {
  enum class Type { Record, Text, Inline, Skip };
  Type type = Type::Skip;
  int depth = 0;          // depth of the element this frame reads (the root is 1)
  int parent_field = -1;  // the field of the record frame below that this frame fills
  // Record
  const RecordTable* table = nullptr;
  void* record = nullptr;
  std::vector<FieldState> state;
  int open_list = -1;  // the list whose run of items is still open
  int items = 0;       // list items opened so far
  bool nil = false;    // the element says it has no value: its optional children count as absent
  // Text, Inline: the text read so far; Inline: the piece it becomes (an Inline index)
  std::string text;
  std::size_t piece = 0;
};

void add_text_piece(MixedText& pieces, std::string text) {
  if (!pieces.empty())
    if (auto* last = std::get_if<std::string>(&pieces.back())) {
      *last += text;
      return;
    }
  pieces.emplace_back(std::move(text));
}

std::string& text_of(Inline& piece) {
  return std::visit(
      [](auto& p) -> std::string& {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::string>) return p;
        else return p.text;
      },
      piece);
}

// Mixed text keeps the blanks the document sets between its words and its markup, as
// one blank each, and none at the ends of the field.
void collapse_blanks(MixedText& pieces) {
  bool after_blank = true;  // the field's start: leading blanks go
  for (auto& piece : pieces) {
    std::string& text = text_of(piece);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
      if (!xml_space(c)) {
        out += c;
        after_blank = false;
      } else if (!after_blank) {
        out += ' ';
        after_blank = true;
      }
    }
    text = std::move(out);
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    std::string& text = text_of(*it);
    if (text.empty()) continue;
    if (text.back() == ' ') text.pop_back();
    break;
  }
  std::erase_if(pieces, [](const Inline& p) {
    const auto* text = std::get_if<std::string>(&p);
    return text != nullptr && text->empty();
  });
}

class SetReader : public xml::Handler {
 public:
  PubmedArticleSet set;
  std::optional<std::string> error;

  void start(std::string_view name, const xml::Attributes& attributes) override {
    if (finished_) return;
    flush();
    if (finished_) return;
    ++depth_;
    after_event_depth_ = depth_;
    for (const auto& [attribute, value] : attributes)
      if (attribute.starts_with("xmlns:") && value == kSchemaInstance)
        nil_prefixes_.emplace_back(depth_, std::string(attribute.substr(6)));
    if (frames_.empty()) return open_record(tables::pubmed_article_set(), &set, -1, attributes);
    switch (frames_.back().type) {
      case Frame::Type::Skip: return;
      case Frame::Type::Inline: return;  // nested markup: its text joins the piece
      case Frame::Type::Text:
        return fault(frames_.size() - 2, frames_.back().parent_field,
                     "unexpected element `" + outside::quote_body(local_name(name)) + "` in a text field");
      case Frame::Type::Record: return start_in_record(local_name(name), attributes);
    }
  }

  void end(std::string_view) override {
    if (finished_) return;
    flush();
    if (finished_) return;
    after_event_depth_ = depth_ - 1;
    if (!frames_.empty() && frames_.back().depth == depth_) end_frame();
    while (!nil_prefixes_.empty() && nil_prefixes_.back().first == depth_) nil_prefixes_.pop_back();
    --depth_;
    if (depth_ == 0) finished_ = true;
  }

  void text(std::string_view segment) override {
    if (!finished_) pending_ += segment;
  }

  void cdata(std::string_view segment) override {
    if (finished_) return;
    if (cdata_from_ == std::string::npos) cdata_from_ = pending_.size();
    pending_ += segment;
    cdata_to_ = pending_.size();
  }

  bool done() const override { return finished_; }

 private:
  // Character data between two tags arrives as one run. A run of mixed text is taken
  // whole (its blanks are settled when the field ends); inside inline markup a blank run
  // is layout between nested elements. Any other run is trimmed at both tags, except
  // for the text of its CDATA sections.
  void flush() {
    if (!pending_.empty() && !frames_.empty()) {
      const Frame& f = frames_.back();
      const bool inline_markup = f.type == Frame::Type::Inline;
      const bool mixed = inline_markup || (f.type == Frame::Type::Record && f.table->index("$value") >= 0);
      std::string run = mixed ? std::move(pending_) : std::string(trimmed_run());
      const bool drop = inline_markup ? blank(run) : f.type == Frame::Type::Record && !mixed && blank(run);
      if (!run.empty() && !drop) {
        after_event_depth_ = depth_;
        text_run(std::move(run));
      }
    }
    pending_.clear();
    cdata_from_ = std::string::npos;
    cdata_to_ = 0;
  }

  std::string_view trimmed_run() const {
    const std::string_view run = pending_;
    const std::size_t keep_from = std::min(cdata_from_, run.size());
    const std::size_t keep_to = cdata_from_ == std::string::npos ? 0 : cdata_to_;
    std::size_t begin = 0, end = run.size();
    while (begin < keep_from && xml_space(run[begin])) ++begin;
    while (end > std::max(begin, keep_to) && xml_space(run[end - 1])) --end;
    return run.substr(begin, end - begin);
  }

  void text_run(std::string run) {
    Frame& f = frames_.back();
    switch (f.type) {
      case Frame::Type::Skip: return;
      case Frame::Type::Text:
      case Frame::Type::Inline: f.text += run; return;
      case Frame::Type::Record: break;
    }
    const int value = f.table->index("$value");
    if (value >= 0) {
      if (!blank(run)) f.state[value] = FieldState::Seen;
      add_text_piece(*f.table->fields[value].mixed(f.record), std::move(run));
      return;
    }
    if (f.open_list >= 0) {
      const auto& items = f.table->fields[f.open_list].table();
      return fault(frames_.size() - 1, f.open_list,
                   "invalid type: string " + quote(run) + ", expected struct " + std::string(items.name));
    }
    const int own = f.table->index("$text");
    if (own < 0 || f.state[own] == FieldState::Failed) return;
    if (f.state[own] == FieldState::Seen) return fault(frames_.size() - 1, own, duplicate_field("$text"));
    f.table->fields[own].set_text(f.record, std::move(run));
    f.state[own] = FieldState::Seen;
  }

  void open_record(const RecordTable& table, void* record, int parent_field, const xml::Attributes& attributes) {
    Frame f;
    f.type = Frame::Type::Record;
    f.depth = depth_;
    f.parent_field = parent_field;
    f.table = &table;
    f.record = record;
    f.state.assign(table.fields.size(), FieldState::Unseen);
    f.nil = nil(attributes);
    frames_.push_back(std::move(f));
    const std::size_t at = frames_.size() - 1;
    for (const auto& [name, value] : attributes) {
      const int i = table.index("@" + std::string(local_name(name)));
      if (i < 0 || frames_[at].state[i] == FieldState::Failed) continue;
      if (frames_[at].state[i] == FieldState::Seen) return fault(at, i, duplicate_field(table.fields[i].key));
      table.fields[i].set_text(record, std::string(value));
      frames_[at].state[i] = FieldState::Seen;
    }
  }

  // The schema-instance attribute nil with "true" or "1", under a prefix bound in scope.
  bool nil(const xml::Attributes& attributes) const {
    for (const auto& [name, value] : attributes) {
      const auto colon = name.find(':');
      if (colon == std::string_view::npos || name.substr(colon + 1) != "nil" || (value != "true" && value != "1"))
        continue;
      for (const auto& bound : nil_prefixes_)
        if (bound.second == name.substr(0, colon)) return true;
    }
    return false;
  }

  void push(Frame::Type type, int parent_field, std::size_t piece = 0) {
    Frame f;
    f.type = type;
    f.depth = depth_;
    f.parent_field = parent_field;
    f.piece = piece;
    frames_.push_back(std::move(f));
  }

  void start_in_record(std::string_view name, const xml::Attributes& attributes) {
    const std::size_t at = frames_.size() - 1;
    Frame& f = frames_[at];
    const int value = f.table->index("$value");
    if (value >= 0) {
      // Inline markup; kinds other than sub, i and sup read as plain text.
      const std::size_t piece = name == "sub" ? 1 : name == "i" ? 2 : name == "sup" ? 3 : 0;
      f.state[value] = FieldState::Seen;
      return push(Frame::Type::Inline, value, piece);
    }
    const int i = name.empty() || name.front() == '@' ? -1 : f.table->index(name);
    if (i < 0) {
      f.open_list = -1;
      return push(Frame::Type::Skip, -1);
    }
    const Field& field = f.table->fields[i];
    if (field.kind == Kind::List && f.open_list == i) return open_item(at, i, attributes);
    f.open_list = -1;
    if (f.state[i] == FieldState::Failed) return push(Frame::Type::Skip, -1);
    if (f.state[i] == FieldState::Seen) {
      if (field.items_in_runs) return open_item(at, i, attributes);
      return fault(at, i, duplicate_field(field.key));
    }
    f.state[i] = FieldState::Seen;
    const bool single = field.kind == Kind::Text || field.kind == Kind::Record;
    if (single && field.presence != Presence::Required && (f.nil || nil(attributes)))
      return push(Frame::Type::Skip, -1);
    switch (field.kind) {
      case Kind::Text: return push(Frame::Type::Text, i);
      case Kind::Record: return open_record(field.table(), field.open(f.record), i, attributes);
      case Kind::List: f.open_list = i; return open_item(at, i, attributes);
      case Kind::Mixed: return push(Frame::Type::Skip, -1);  // never keyed by an element name
    }
  }

  void open_item(std::size_t at, int list, const xml::Attributes& attributes) {
    const Field& field = frames_[at].table->fields[list];
    ++frames_[at].items;
    open_record(field.table(), field.open(frames_[at].record), list, attributes);
  }

  void end_frame() {
    Frame& f = frames_.back();
    Frame* parent = frames_.size() >= 2 ? &frames_[frames_.size() - 2] : nullptr;
    switch (f.type) {
      case Frame::Type::Skip: break;
      case Frame::Type::Text: parent->table->fields[f.parent_field].set_text(parent->record, std::move(f.text)); break;
      case Frame::Type::Inline: {
        auto& pieces = *parent->table->fields[f.parent_field].mixed(parent->record);
        switch (f.piece) {
          case 1: pieces.emplace_back(SubTag{std::move(f.text)}); break;
          case 2: pieces.emplace_back(Italic{std::move(f.text)}); break;
          case 3: pieces.emplace_back(Sup{std::move(f.text)}); break;
          default: add_text_piece(pieces, std::move(f.text));
        }
        break;
      }
      case Frame::Type::Record:
        if (const int value = f.table->index("$value"); value >= 0)
          collapse_blanks(*f.table->fields[value].mixed(f.record));
        for (std::size_t i = 0; i < f.table->fields.size(); ++i) {
          const Field& field = f.table->fields[i];
          if (f.state[i] == FieldState::Unseen && field.presence == Presence::Required)
            return fault(frames_.size() - 1, -1, missing_field(field.key));
        }
        break;
    }
    frames_.pop_back();
  }

  // A fault of `field` of the record read by frame `at` (-1: of that record as a whole)
  // costs the nearest enclosing field that may be absent; one that reaches an article
  // costs the article; one that reaches the set fails the read.
  void fault(std::size_t at, int field, const std::string& message) {
    bool from_child = false;
    for (;;) {
      Frame& f = frames_[at];
      if (field >= 0) {
        const Field& d = f.table->fields[field];
        if (d.items_in_runs && from_child) {
          TRACE_WARN(kTarget, "skipping unreadable {} number {}: {}", d.key, f.items, message);
          d.drop_item(f.record);
          return recover(at);
        }
        if (d.presence != Presence::Required) {
          TRACE_WARN(kTarget, "reading {} without `{}`: {}", f.table->name, d.key, message);
          d.clear(f.record);
          f.state[field] = FieldState::Failed;
          if (f.open_list == field) f.open_list = -1;
          return recover(at);
        }
      }
      if (at == 0) {
        error = message;
        finished_ = true;
        return;
      }
      field = f.parent_field;
      --at;
      from_child = true;
    }
  }

  // Reading goes on in frame `at`: the frames above it go, and what is left of the element
  // that held the fault is passed over.
  void recover(std::size_t at) {
    frames_.resize(at + 1);
    if (after_event_depth_ > frames_[at].depth) {
      Frame skip;
      skip.depth = frames_[at].depth + 1;
      frames_.push_back(std::move(skip));
    }
  }

  std::vector<Frame> frames_;
  std::vector<std::pair<int, std::string>> nil_prefixes_;  // schema-instance prefixes by the depth binding them
  std::string pending_;
  std::size_t cdata_from_ = std::string::npos;  // where the run's first CDATA text starts
  std::size_t cdata_to_ = 0;                    // and its last one ends
  int depth_ = 0;
  int after_event_depth_ = 0;  // elements open once the current event is done
  bool finished_ = false;
};

}  // namespace

std::string plain_text(const MixedText& pieces) {
  std::string out;
  for (const auto& piece : pieces)
    std::visit(
        [&out](const auto& p) {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::string>) out += p;
          else out += p.text;
        },
        piece);
  return out;
}

tl::expected<PubmedArticleSet, std::string> read_pubmed_article_set(std::string_view document) {
  SetReader reader;
  xml::Options options;
  options.cdata_text = true;
  options.open_elements_at_end_ok = false;
  auto done = xml::read(document, reader, options);
  if (reader.error) return tl::unexpected(std::move(*reader.error));
  if (!done) return tl::unexpected(done.error().text());
  return std::move(reader.set);
}

}  // namespace search::scholar::engine::pubmed
