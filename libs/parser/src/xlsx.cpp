/*
 * Opens an xlsx workbook as a ZIP archive of XML parts and lays a requested sheet out as a dense
 * rectangle of typed cells. Workbook::open() reads the relationships, sheet list, shared strings
 * and number formats once and keeps them in Impl, with the archive still open. worksheet_range()
 * then streams one sheet through SheetCells, which resolves string indexes and styles against that
 * shared state, and fits the collected cells into their bounding rectangle. The stream handlers
 * track the open elements in an ElementPath and act on its innermost names; they refuse a part by
 * setting stop.
 */
#include "parser/xlsx.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "not_a_workbook.hpp"
#include "xml_stream.hpp"

namespace parser::xlsx {
namespace {

// Guards against archives that expand without bound and against sparse sheets whose
// used range would be enormous when laid out densely. Sheets and shared strings are read
// as a stream and keep only their values; the small parts (workbook, relationships,
// styles) are read whole into a tree, whose size the tighter text limit bounds.
constexpr zip_uint64_t kMaxPartBytes = 256ull << 20;
constexpr zip_uint64_t kMaxTreePartBytes = 8ull << 20;
constexpr std::uint64_t kMaxRangeCells = kMostRangeCells;

// Drops a namespace prefix, so "x:row" and "row" both give "row". The tree lookups below compare
// names this way because the prefix is the choice of the program that wrote the file.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

template <typename F>
void for_children(const pugi::xml_node& node, std::string_view name, F f) {
  for (auto child : node.children())
    if (child.type() == pugi::node_element && local_name(child.name()) == name) f(child);
}

// Gives the first match or an empty node. pugixml lets an empty node be queried further, so a
// chain of lookups over a missing element ends in an empty loop or an empty value.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (auto c : node.children())
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  return {};
}

// An absent attribute comes back empty and then reads as "" or 0. Matching the local name is what
// finds "r:id" under "id".
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name) {
  for (auto a : node.attributes())
    if (local_name(a.name()) == name) return a;
  return {};
}

enum class NumberKind { Plain, Date, Time, DateTime, Duration };

// Finds out from a number format code whether its numbers are dates, times or durations, by the
// letters that stand outside quotes, escapes and brackets. "yyyy-mm-dd" is a Date, "hh:mm" a Time,
// "[h]:mm" a Duration and "0.00" Plain.
NumberKind classify_format(std::string_view code) {
  bool date = false, time = false, month_or_minute = false, elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
    // Only the first section counts; the ones after a semicolon format other values, such as
    // negative numbers.
    if (c == ';') break;
    if (c == '"') {
      auto end = code.find('"', i + 1);
      // The loop's own ++i then steps past the closing quote; an unclosed quote ends the scan.
      i = end == std::string_view::npos ? code.size() : end;
      continue;
    }
    // These three characters take the next one as a literal, a width or a fill, so a letter there
    // says nothing about dates.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      auto end = code.find(']', i + 1);
      std::string_view inside = code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1);
      // Brackets holding one repeated letter of h, m or s, as in "[hh]", mean elapsed time. Other
      // brackets, such as "[Red]", are skipped whole, or their d would count as a day.
      if (!inside.empty() && std::all_of(inside.begin(), inside.end(), [&](char x) {
            char l = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
            return l == std::tolower(static_cast<unsigned char>(inside[0])) && (l == 'h' || l == 'm' || l == 's');
          }))
        elapsed = true;
      i = end == std::string_view::npos ? code.size() : end;
      continue;
    }
    if (c == 'y' || c == 'd') date = true;
    else if (c == 'h' || c == 's') time = true;
    else if (c == 'm') month_or_minute = true;
    else if (code.substr(i, 5) == "AM/PM" || code.substr(i, 3) == "A/P") time = true;
  }
  if (elapsed) return NumberKind::Duration;
  // An m is a month or a minute. Beside an hour or second it is read as minutes, so "mm:ss" is a
  // Time; without one it is a month, so "mmm" is a Date.
  if (month_or_minute && !time) date = true;
  if (date && time) return NumberKind::DateTime;
  if (date) return NumberKind::Date;
  if (time) return NumberKind::Time;
  return NumberKind::Plain;
}

// Classifies the number format ids that have a built-in meaning. open() asks here only when
// styles.xml defines no format of its own under the id.
NumberKind builtin_format(int id) {
  if (id >= 14 && id <= 17) return NumberKind::Date;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return NumberKind::Time;
  if (id == 22) return NumberKind::DateTime;
  if (id == 46) return NumberKind::Duration;
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberKind::Date;
  return NumberKind::Plain;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero to 0000-03-01. With years starting in March the leap day is the last day of a
  // year, and one formula serves all months.
  z += 719468;
  // Rounds toward minus infinity, so that the day within the 400-year era, 146097 days long, is
  // never negative.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the shifted year and belong to the next calendar year.
  if (m <= 2) ++y;
}

// Expects 0 to 86399999. 45296500 gives "12:34:56.500"; the fraction is written only when it is
// not zero.
std::string clock_text(std::int64_t ms_of_day) {
  std::int64_t s = ms_of_day / 1000, ms = ms_of_day % 1000;
  std::string out = fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
  if (ms) out += fmt::format(".{:03}", ms);
  return out;
}

// Turns a day count with a fraction into ISO text. An empty result means the number is no usable
// date, and number_cell() then keeps it as a number.
std::optional<Cell> serial_to_cell(double serial, NumberKind kind, bool date1904) {
  // The limit also keeps the product below far inside 64 bits: 3e6 days are about 2.6e14
  // milliseconds.
  if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return std::nullopt;
  // Rounds to whole milliseconds, since most clock times have no exact value as a binary fraction
  // of a day.
  std::int64_t total_ms = std::llround(serial * 86'400'000.0);
  if (kind == NumberKind::Duration) {
    bool negative = total_ms < 0;
    std::int64_t ms = negative ? -total_ms : total_ms;
    std::int64_t s = ms / 1000;
    // Hours are not folded into days: 1.5 gives "PT36H0M0S".
    std::string text = fmt::format("{}PT{}H{}M{}", negative ? "-" : "", s / 3600, (s / 60) % 60, s % 60);
    if (ms % 1000) text += fmt::format(".{:03}", ms % 1000);
    return DurationText{text + "S"};
  }
  // Rounds down for negative values too, which keeps ms_of_day between 0 and 86399999: -0.25
  // becomes day -1 with 64800000 ms, that is 18:00.
  std::int64_t days = total_ms >= 0 ? total_ms / 86'400'000 : -((-total_ms + 86'399'999) / 86'400'000);
  std::int64_t ms_of_day = total_ms - days * 86'400'000;
  // A time within day zero has no date to show, so 0.5 gives "12:00:00". From day one on, the date
  // is written as well.
  if (kind == NumberKind::Time && days == 0) return DateTimeText{clock_text(ms_of_day)};
  // Day numbers count from 1904-01-01 or, in the 1900 system, from 1899-12-31 with the
  // fictitious 1900-02-29 as day 60.
  std::int64_t unix_days;
  // In the 1900 system day 1 gives -25567, which is 1900-01-01, and day 61 gives -25508, which is
  // 1900-03-01. Later days need the offset that is larger by one because of the fictitious day.
  if (date1904) unix_days = days - 24107;
  else if (days >= 61) unix_days = days - 25569;
  else unix_days = days - 25568;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(unix_days, y, m, d);
  std::string date = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  // A date format on a value with a time part still keeps the time: 45000 gives "2023-03-15" and
  // 45000.5 gives "2023-03-15T12:00:00".
  if (kind == NumberKind::Date && ms_of_day == 0) return DateTimeText{date};
  return DateTimeText{date + "T" + clock_text(ms_of_day)};
}

// "AB12" to zero-based (row, column).
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::uint64_t c = 0, r = 0;
  std::size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    c = c * 26 + static_cast<unsigned>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Checking the sheet limits on every character, here and for the row, also keeps a long
    // reference from overflowing the sums.
    if (c > 16384) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  for (; i < ref.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return false;
    r = r * 10 + static_cast<unsigned>(ref[i] - '0');
    if (r > 1048576) return false;
  }
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

// The whole text must be a number; empty text or trailing characters give no cell. A date kind is
// tried first and falls back to the plain number.
std::optional<Cell> number_cell(std::string_view text, NumberKind kind, bool date1904) {
  double value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  if (kind != NumberKind::Plain)
    if (auto cell = serial_to_cell(value, kind, date1904)) return cell;
  // Text without a point or exponent stays an integer, so "5" is 5 while "5.0" is a double. An
  // integer too large for 64 bits falls through to the double.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t integer = 0;
    auto [q, ec2] = std::from_chars(text.data(), text.data() + text.size(), integer);
    if (ec2 == std::errc() && q == text.data() + text.size()) return integer;
  }
  return value;
}

// The names of the open elements, innermost last.
class ElementPath {
 public:
  void push(std::string_view name) { names_.emplace_back(name); }
  void pop() {
    if (!names_.empty()) names_.pop_back();
  }
  // True when the innermost elements are `names`, outermost first.
  bool ends_with(std::initializer_list<std::string_view> names) const {
    if (names.size() > names_.size()) return false;
    auto at = names_.end() - static_cast<std::ptrdiff_t>(names.size());
    for (auto n : names)
      if (*at++ != n) return false;
    return true;
  }

 private:
  std::vector<std::string> names_;
};

// The text of string items (<si> of the shared strings, <is> of an inline cell): their
// <t>, or the <t> of each rich-text run (phonetic runs left out).
class StringItemText {
 public:
  // Called with the path after the element was entered.
  void start(const ElementPath& path, std::string_view item) {
    // Decided anew at each element. A phonetic run has the path si, rPh, t, which matches neither
    // form.
    collecting_ = path.ends_with({item, "t"}) || path.ends_with({item, "r", "t"});
  }
  void end() { collecting_ = false; }
  void text(std::string_view t) {
    if (collecting_) text_ += t;
  }
  std::string take() { return std::exchange(text_, {}); }

 private:
  bool collecting_ = false;
  std::string text_;
};

class SharedStrings final : public XmlEvents {
 public:
  explicit SharedStrings(std::vector<std::string>& out) : out_(out) {}
  void start(std::string_view name, const char**) override {
    path_.push(name);
    // Starts each item with empty text.
    if (path_.ends_with({"sst", "si"})) item_.take();
    item_.start(path_, "si");
  }
  void end(std::string_view) override {
    // Tested before the pop, while the closing element is still the innermost name. An empty item
    // is stored too, because cells refer to strings by position and a gap would shift the ones
    // after it.
    if (path_.ends_with({"sst", "si"})) {
      if (out_.size() >= kMaxRangeCells) stop = fmt::format("more than {} shared strings", kMaxRangeCells);
      else out_.push_back(item_.take());
    }
    item_.end();
    path_.pop();
  }
  void text(std::string_view t) override { item_.text(t); }

 private:
  std::vector<std::string>& out_;
  ElementPath path_;
  StringItemText item_;
};

struct Placed {
  std::uint32_t row, col;
  Cell cell;
};

// The cells of one sheet with a value, each where it stands.
class SheetCells final : public XmlEvents {
 public:
  // Keeps references to its arguments, the sheet name included, so they must outlive the handler.
  SheetCells(const std::vector<std::string>& strings, const std::vector<NumberKind>& kinds, bool date1904,
             const std::string& sheet)
      : strings_(strings), kinds_(kinds), date1904_(date1904), sheet_(sheet) {}
  void start(std::string_view name, const char** attributes) override;
  void end(std::string_view name) override;
  void text(std::string_view t) override {
    if (in_value_) value_ += t;
    if (in_inline_) inline_.text(t);
  }
  std::vector<Placed>& placed() { return placed_; }

 private:
  const std::vector<std::string>& strings_;
  const std::vector<NumberKind>& kinds_;
  bool date1904_;
  const std::string& sheet_;
  ElementPath path_;
  std::vector<Placed> placed_;
  // Counts every cell element, also those without a value, so the limit holds for sheets of empty
  // styled cells.
  std::uint64_t cells_ = 0;
  std::uint32_t row_ = 0, col_ = 0;
  bool first_row_ = true, first_cell_ = true;
  // The open cell.
  std::uint32_t cell_row_ = 0, cell_col_ = 0;
  std::string type_;
  std::size_t style_ = 0;
  std::string value_;
  bool has_value_ = false, in_value_ = false, has_inline_ = false, in_inline_ = false;
  StringItemText inline_;
};

void SheetCells::start(std::string_view name, const char** attributes) {
  // Pushed before the tests, so that the path includes the element being entered; end() pops last
  // for the same reason.
  path_.push(name);
  if (path_.ends_with({"worksheet", "sheetData", "row"})) {
    std::uint32_t index = 0;
    const auto r = attribute_of(attributes, "r");
    auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), index);
    if (ec != std::errc() || p != r.data() + r.size()) index = 0;
    // A row without a usable number follows the one before it, and the first such row is row 0.
    // After a row with r="3", stored as 2, the next unnumbered row is 3.
    row_ = index > 0 ? index - 1 : (first_row_ ? 0 : row_ + 1);
    first_row_ = false;
    col_ = 0;
    first_cell_ = true;
  } else if (path_.ends_with({"sheetData", "row", "c"})) {
    if (++cells_ > kMaxRangeCells) {
      stop = fmt::format("sheet {} holds more than {} cells", sheet_, kMaxRangeCells);
      return;
    }
    cell_row_ = row_;
    // Presets the column after the previous cell; parse_ref() replaces the position only if the
    // reference is valid. The reference may also move the cell to another row than its row
    // element.
    cell_col_ = first_cell_ ? 0 : col_ + 1;
    first_cell_ = false;
    if (const auto ref = attribute_of(attributes, "r"); !ref.empty()) parse_ref(ref, cell_row_, cell_col_);
    col_ = cell_col_;
    type_ = attribute_of(attributes, "t");
    const auto s = attribute_of(attributes, "s");
    // A missing or unreadable style leaves index 0, the first cell style.
    style_ = 0;
    std::from_chars(s.data(), s.data() + s.size(), style_);
    // Clears what the previous cell left behind, since the same members serve every cell.
    value_.clear();
    has_value_ = has_inline_ = false;
    inline_.take();
  } else if (path_.ends_with({"row", "c", "v"})) {
    has_value_ = in_value_ = true;
  } else if (path_.ends_with({"row", "c", "is"})) {
    has_inline_ = in_inline_ = true;
  }
  // Runs after in_inline_ is set and for each element inside the inline string, so its text
  // elements are recognised.
  if (in_inline_) inline_.start(path_, "is");
}

void SheetCells::end(std::string_view) {
  if (path_.ends_with({"row", "c", "v"})) in_value_ = false;
  else if (path_.ends_with({"row", "c", "is"})) in_inline_ = false;
  else if (path_.ends_with({"sheetData", "row", "c"})) {
    // Stays empty for a cell without a value, an index outside the shared strings or text that is
    // no number; such a cell is not placed and shows as Empty if the range covers it.
    std::optional<Cell> cell;
    const std::string_view text = value_;
    if (type_ == "inlineStr") {
      // An inline string is accepted even when empty, as long as its element was there.
      if (has_inline_) cell = inline_.take();
    } else if (has_value_) {
      if (type_ == "s") {
        std::size_t i = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
        if (ec == std::errc() && i < strings_.size()) cell = strings_[i];
      } else if (type_ == "str") {
        cell = std::string(text);
      } else if (type_ == "b") {
        cell = text == "1" || text == "true";
      } else if (type_ == "e") {
        cell = ErrorValue{std::string(text)};
      } else if (type_ == "d") {
        cell = DateTimeText{std::string(text)};
      } else {
        // A style index past the list, as when styles.xml could not be read, makes the number
        // plain.
        const NumberKind kind = style_ < kinds_.size() ? kinds_[style_] : NumberKind::Plain;
        cell = number_cell(text, kind, date1904_);
      }
    }
    if (cell) placed_.push_back({cell_row_, cell_col_, std::move(*cell)});
  }
  if (in_inline_) inline_.end();
  path_.pop();
}

}  // namespace

// Owns the archive handle and what all sheets share. The handle must stay open as long as sheets
// are to be read, since their parts are streamed on demand.
struct Workbook::Impl {
  zip_t* zip = nullptr;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part path
  std::vector<std::string> shared_strings;
  std::vector<NumberKind> style_kinds;  // by cell style index
  bool date1904 = false;

  ~Impl() {
    // Closes the archive without writing anything back.
    if (zip) zip_discard(zip);
  }

  tl::expected<std::string, std::string> read_part(const std::string& name, zip_uint64_t max_bytes) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip, name.c_str(), 0, &st) != 0) return tl::make_unexpected(fmt::format("missing part {}", name));
    // The declared size is checked before the buffer is allocated from it; a part whose size is
    // not known is refused as well.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > max_bytes)
      return tl::make_unexpected(fmt::format("part {} is too large", name));
    zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
    if (!file) return tl::make_unexpected(fmt::format("cannot open part {}", name));
    std::string data(st.size, '\0');
    zip_int64_t n = zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    // A short read is an error, so the caller never parses a buffer that ends in zero bytes.
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
      return tl::make_unexpected(fmt::format("cannot read part {}", name));
    return data;
  }

  tl::expected<pugi::xml_document, std::string> read_xml(const std::string& name) const {
    auto data = read_part(name, kMaxTreePartBytes);
    if (!data) return tl::make_unexpected(data.error());
    pugi::xml_document doc;
    // load_buffer() works on its own copy, so data may be released when this method returns.
    auto result = doc.load_buffer(data->data(), data->size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result) return tl::make_unexpected(fmt::format("{}: {}", name, result.description()));
    return doc;
  }
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr must be able to delete it. A moved-from
// workbook has no Impl and can only be assigned to or destroyed.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

tl::expected<Workbook, std::string> Workbook::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  int error = 0;
  // The handle goes into impl at once, so every early return below closes the archive.
  impl->zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!impl->zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    // The message is built before zip_error_fini(), which may free the text that
    // zip_error_strerror() returned.
    std::string message = not_a_workbook(path, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return tl::make_unexpected(message);
  }
  auto workbook = impl->read_xml("xl/workbook.xml");
  if (!workbook) return tl::make_unexpected("Not an xlsx workbook: " + workbook.error());
  auto rels = impl->read_xml("xl/_rels/workbook.xml.rels");
  if (!rels) return tl::make_unexpected("Not an xlsx workbook: " + rels.error());

  std::map<std::string, std::string> targets;
  for_children(child(*rels, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    std::string target = attribute(r, "Target").value();
    // A leading slash means a path from the archive's root, and other targets are relative to xl/.
    // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
    // "xl/worksheets/sheet1.xml".
    if (!target.empty() && target[0] == '/') target.erase(0, 1);
    else target = "xl/" + target;
    targets[attribute(r, "Id").value()] = target;
  });
  auto wb = child(*workbook, "workbook");
  auto pr = child(wb, "workbookPr");
  std::string d1904 = attribute(pr, "date1904").value();
  impl->date1904 = d1904 == "1" || d1904 == "true";
  for_children(child(wb, "sheets"), "sheet", [&](const pugi::xml_node& s) {
    // A sheet whose relationship is not found keeps its place in the list with an empty part path,
    // so sheet_names() still reports it.
    auto target = targets.find(attribute(s, "id").value());
    impl->sheets.emplace_back(attribute(s, "name").value(), target == targets.end() ? std::string() : target->second);
  });

  SharedStrings strings(impl->shared_strings);
  // Only a refusal through stop fails the opening. A missing part is no error, since a workbook
  // without shared strings need not have one.
  if (auto read = stream_part(impl->zip, "xl/sharedStrings.xml", kMaxPartBytes, strings); !read && strings.stop)
    return tl::make_unexpected("Not a readable xlsx workbook: " + *strings.stop);
  // Without readable styles style_kinds stays empty, and every number is then read as plain.
  if (auto styles = impl->read_xml("xl/styles.xml")) {
    auto sheet = child(*styles, "styleSheet");
    std::unordered_map<int, NumberKind> custom;
    for_children(child(sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
      custom[attribute(f, "numFmtId").as_int()] = classify_format(attribute(f, "formatCode").value());
    });
    // One entry is added per xf, plain ones included, because cells refer to a style by its
    // position here.
    for_children(child(sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
      int id = attribute(xf, "numFmtId").as_int();
      auto it = custom.find(id);
      impl->style_kinds.push_back(it != custom.end() ? it->second : builtin_format(id));
    });
  }
  return Workbook(std::move(impl));
}

std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& [name, part] : impl_->sheets) names.push_back(name);
  return names;
}

// Reads the sheet anew on each call and takes the first one of that name. A sheet without values
// gives an empty range, which is no error.
tl::expected<Range, std::string> Workbook::worksheet_range(const std::string& name) const {
  auto it = std::find_if(impl_->sheets.begin(), impl_->sheets.end(), [&](const auto& s) { return s.first == name; });
  if (it == impl_->sheets.end()) return tl::make_unexpected(fmt::format("no sheet named {}", name));
  SheetCells sheet(impl_->shared_strings, impl_->style_kinds, impl_->date1904, name);
  if (auto read = stream_part(impl_->zip, it->second, kMaxPartBytes, sheet); !read)
    return tl::make_unexpected(read.error());
  auto& placed = sheet.placed();

  Range range;
  if (placed.empty()) return range;
  // Finds the smallest rectangle around the placed cells, which need not come in order. Cells at
  // B2 and D3 give rows 1 to 2 and columns 1 to 3.
  range.first_row = range.last_row = placed[0].row;
  range.first_col = range.last_col = placed[0].col;
  for (const auto& p : placed) {
    range.first_row = std::min(range.first_row, p.row);
    range.last_row = std::max(range.last_row, p.row);
    range.first_col = std::min(range.first_col, p.col);
    range.last_col = std::max(range.last_col, p.col);
  }
  // The product needs 64 bits: 16384 columns by 1048576 rows is more than 32 bits can hold.
  const std::uint64_t width = range.last_col - range.first_col + 1;
  const std::uint64_t cells = width * (range.last_row - range.first_row + 1);
  // Two distant cells are enough to span a huge rectangle, so the size is checked before the
  // memory is taken.
  if (cells > kMaxRangeCells)
    return tl::make_unexpected(fmt::format("sheet {} spans {} cells, more than {}", name, cells, kMaxRangeCells));
  range.cells.assign(cells, Empty{});
  // Cells lie row by row: with B2 and D3 the width is 3, and D3 lands at (2 - 1) * 3 + (3 - 1) =
  // 5, the last of 6. If two cells claim one position, the later one stays.
  for (auto& p : placed) range.cells[(p.row - range.first_row) * width + (p.col - range.first_col)] = std::move(p.cell);
  return range;
}

}  // namespace parser::xlsx
