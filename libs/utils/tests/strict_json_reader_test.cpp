// The direct reader against nlohmann's event parser as the oracle: over tricky text and
// a generated corpus (valid documents, every cut of them, every byte of some replaced
// by every other) both accept the same text and build the same value, kinds and texts
// as written included; text the direct reader gives up on gets the event parser's
// message, offset and after-value flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "strict_json_parse.hpp"
#include "utils/strict_json.hpp"

namespace sj = utils::strict_json;
namespace detail = utils::strict_json::detail;

namespace {

// Bytes shown as they are: printable ASCII itself, anything else as \xNN.
std::string shown_bytes(std::string_view bytes) {
  // The quote and the backslash are written as hex too, so the closing quote is the one bare quote
  // after the opening one: a"b is shown as "a\x22b".
  std::string out = "\"";
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xC3 would be negative without this cast, and %02X
    // would print it sign-extended instead of as two digits.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      // The longest result is a backslash, an x, two digits and the terminating NUL, five bytes in
      // all.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out + "\"";
}

// A canonical text of a value with every kind spelled out; doubles as exact hex.
std::string shape(const sj::Value& value) {
  // Two values count as equal in these tests when their shapes are equal, so whatever must be told
  // apart has to leave a trace here. The visitor calls shape again for each item of an array or
  // object; the comma after the last item does no harm, since both sides of a comparison are built
  // the same way.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int64_t>) return "i" + std::to_string(v);
        else if constexpr (std::is_same_v<T, std::uint64_t>) return "u" + std::to_string(v);
        else if constexpr (std::is_same_v<T, sj::Float>) {
          char bits[64];
          // Hex form loses no bit and keeps the sign of -0.0. The text as written follows in
          // backquotes, so 1e2 and 1E+2 differ here although both are 100.
          std::snprintf(bits, sizeof bits, "%a", v.value);
          return "f" + std::string(bits) + "`" + v.text + "`";
        } else if constexpr (std::is_same_v<T, std::string>) return shown_bytes(v);
        else if constexpr (std::is_same_v<T, sj::Array>) {
          std::string out = "[";
          for (const auto& item : v) out += shape(item) + ",";
          return out + "]";
        } else {
          std::string out = "{";
          // Members come out in the order they are held and repeats are not merged: {"a":1,"a":2}
          // gives {"a":i1,"a":i2,}, so a reader that drops or reorders a member is noticed.
          for (const auto& [key, item] : v) out += shown_bytes(key) + ":" + shape(item) + ",";
          return out + "}";
        }
      },
      value.data);
}

// Non-fatal, so that one run reports every text that differs; the count limits the noise.
int differences = 0;

// Reads one text three ways: by the event parser, by the direct reader alone and by parse_at. The
// direct reader alone is held only to refusing the same texts; the details of an error are
// compared between parse_at and the event parser.
void expect_same_reading(const std::string& text) {
  // The count is never reset, so it runs across all tests of the process, and after 21 differences
  // further texts are passed over without being read.
  if (differences > 20) return;
  const auto oracle = detail::parse_by_events(text);
  const auto direct = detail::read_well_formed(text);
  const auto parsed = detail::parse_at(text);
  // Agreement on acceptance is settled first, because the lines below dereference all three
  // results, or take the error of two, on the strength of it.
  bool same = oracle.has_value() == direct.has_value() && oracle.has_value() == parsed.has_value();
  if (same && oracle) same = shape(*oracle) == shape(*direct) && shape(*oracle) == shape(*parsed);
  if (same && !oracle) {
    same = parsed.error().message == oracle.error().message && parsed.error().offset == oracle.error().offset &&
           parsed.error().after_value == oracle.error().after_value;
  }
  if (!same) {
    ++differences;
    ADD_FAILURE() << "text " << shown_bytes(text) << "\n  oracle: " << (oracle ? shape(*oracle) : oracle.error().message)
                  << "\n  direct: " << (direct ? shape(*direct) : "gave up")
                  << "\n  parsed: " << (parsed ? shape(*parsed) : parsed.error().message);
  }
}

// Random well-formed documents: every kind, escapes, multi-byte text, numbers at the
// kind boundaries, white space between tokens.
class Generator {
 public:
  // The seed fixes the sequence of mt19937, so a run can be repeated with the same standard
  // library; how uniform_int_distribution maps that sequence to numbers is left to each library.
  explicit Generator(unsigned seed) : random_(seed) {}

  std::string document() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

 private:
  // Gives an index from 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest
  // size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void space(std::string& out) {
    // Three of the seven entries are empty, so tokens often touch each other and both spaced and
    // unspaced text gets covered.
    static const char* const kSpace[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += kSpace[pick(std::size(kSpace))];
  }

  void value(std::string& out, int depth) {
    // From depth 4 on only the first four cases can be drawn, all of them scalars, which ends the
    // recursion: containers stand at depths 0 to 3, so at most four are nested. Strings own two
    // cases and come up twice as often as numbers.
    const std::size_t kinds = depth < 4 ? 6 : 4;
    switch (pick(kinds)) {
      case 0: out += std::vector<const char*>{"true", "false", "null"}[pick(3)]; break;
      case 1: number(out); break;
      case 2:
      case 3: string(out); break;
      case 4: {
        out += '[';
        // Zero to three elements. With none, nothing is written between the brackets, so an empty
        // array is always [] without white space, unlike an empty object.
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        space(out);
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          // Keys are drawn like any other string and not checked for repeats. The empty key alone
          // comes up in about a quarter of the draws, so objects with duplicate keys are part of
          // the corpus.
          string(out);
          space(out);
          out += ':';
          space(out);
          value(out, depth + 1);
        }
        out += '}';
      }
    }
  }

  void number(std::string& out) {
    // The long integers stand on both sides of the int64 and uint64 limits: 9223372036854775807 is
    // the last that fits int64, 18446744073709551615 the last that fits uint64. Nothing here
    // overflows a double, which keeps each generated document valid.
    static const char* const kNumbers[] = {
        "0", "-0", "7", "-12", "1.5", "-0.0", "1e2", "1E+2", "2e-3", "0.1", "123456789.125",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "1e308", "4.9e-324", "2.2250738585072014e-308",
        "0.30000000000000004", "-1.7976931348623157e308", "100000000000000000000000"};
    out += kNumbers[pick(std::size(kNumbers))];
  }

  void string(std::string& out) {
    // Each piece is complete in itself, a surrogate pair or a multi-byte character being one
    // entry, so any sequence of them is a valid string. Half a pair or a cut character added here
    // would make the generator write malformed documents.
    static const char* const kPieces[] = {
        "a", "text", " ", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u0041", "\\u00e9", "\\u0000", "\\u20AC",
        "\\ud83d\\ude00", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "[{",
        "}]", "\x7F"};
    out += '"';
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) out += kPieces[pick(std::size(kPieces))];
    out += '"';
  }

  // Each pick advances this state, so one more or one fewer draw anywhere changes all that is
  // generated after it.
  std::mt19937 random_;
};

}  // namespace

TEST(StrictJsonReader, TrickyTextReadsAsTheEventParserReadsIt) {
  // No results are listed, as the event parser supplies them; a new case is just one more text.
  // Texts with a NUL inside need the constructor that takes a length, since a plain literal would
  // end at the first NUL. For nesting, the object around 511 arrays makes 512 levels, the bound
  // itself, and around 512 arrays makes 513.
  const std::vector<std::string> texts = {
      // numbers at the kind boundaries and malformed ones
      "0", "-0", "-0.0", "0.0", "1e2", "1E2", "1e+2", "1e-2", "1.", ".5", "01", "-01", "00", "-", "+1", "1e", "1e+",
      "1.e2", "0x10", "1_000", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "99999999999999999999999", "1e308",
      "1e309", "-1e309", "1e400", "1e-400", "4.9e-324", "2e-324", "1e-320", "123.456e-7", "1.0000000000000002",
      "[1,2.5,-3e1]", "1 2", "1true", "[1true]", "[1,]", "[,1]", "[1 2]",
      // literals
      "true", "false", "null", "tru", "nul", "truex", "True", "NULL", "[true,false,null]",
      // strings and escapes
      R"("")", R"("a")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00E9\u00e9")", R"("\ud83d\ude00")",
      R"("\uD83D\uDE00")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\ud83d\")",
      R"("\u12")", R"("\u12G4")", R"("\x")", R"("\')", R"("\)", "\"\\", "\"abc", "\"a\nb\"", "\"a\tb\"",
      std::string("\"a\0b\"", 5), "\"\x7F\"", "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC3x\"", "\"\xC0\x80\"",
      "\"\xC1\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"",
      "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"", "\"\x80\"", "\"\xE2\x82\"", "\"\xE2\x82\xAC\"",
      // containers, duplicates in order, keys
      "[]", "{}", "[[]]", "{\"a\":1,\"a\":2,\"b\":{\"a\":[]}}", "{\"a\" : 1 , \"b\":2}", "{\"a\"}", "{\"a\":}",
      "{\"a\":1,}", "{,}", "{1:2}", "{\"a\" 1}", "{'a':1}", "[", "]", "{", "}", "[}", "{]", "[1", "{\"a\":1",
      // white space, byte-order mark, NUL as the end, text after the value
      "", " ", " \t\r\n[ 1 , 2 ]\r\n ", "\f1", "\v1", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB{}", "\xEF{}",
      " \xEF\xBB\xBF{}", std::string("{}\0", 3), std::string("{}\0garbage", 10), std::string("\0", 1),
      std::string("[1,\0]", 5), std::string("1\0", 2), std::string("{}\0", 3) + std::string(600, '['), "{} x",
      "{}{}", "[] ]", "nullnull",
      // nesting at and beyond the bound, brackets in strings
      std::string(512, '[') + std::string(512, ']'), std::string(513, '[') + std::string(513, ']'),
      std::string(100000, '['), "[\"" + std::string(600, '[') + "\"]",
      "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}",
      "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}", "[1]" + std::string(600, '['),
  };
  for (const auto& text : texts) expect_same_reading(text);
}

// Long strings are scanned a block of bytes at a time: a byte that ends a plain run, or
// one outside ASCII, reads the same at every place in and around a block.
TEST(StrictJsonReader, LongStringsReadAsTheEventParserReadsThemWhereverTheirBytesFall) {
  const std::string pieces[] = {"\\\"", "\\n", "\\u00e9", "\"", "\x01", "\x1F", " ", "\x7F", "\xC3\xA9",
                                "\xE2\x82\xAC", "\xFF", "\xC3", "\xED\xA0\x80", "\\"};
  // The piece moves from offset 0 to 47, so it falls at each place of any block of up to 48 bytes.
  for (std::size_t at = 0; at < 48; ++at) {
    for (const auto& piece : pieces) {
      // The filler always adds up to 48 bytes: at 5 there are five a's, the piece and 43 b's. At
      // least one b follows the piece, so the lone backslash becomes the valid escape \b, while
      // the bare quote ends the string early and leaves b's behind it.
      const std::string text = std::string(at, 'a') + piece + std::string(48 - at, 'b');
      expect_same_reading("\"" + text + "\"");
      // As a key and as a value after that key, the same string also starts at other distances
      // from the beginning of the text.
      expect_same_reading("{\"" + text + "\":[\"" + text + "\"]}");
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(StrictJsonReader, NumbersKeepTheirKindAndText) {
  struct Row {
    const char* text;
    const char* described;
  };
  // The sign of -0 is lost because it is read as an integer, whereas -0.0 keeps it. One past
  // either end of the integer range the number becomes floating point but is still described with
  // its digits as written.
  const Row rows[] = {
      {"-0", "integer `0`"},
      {"1e2", "floating point `1e2`"},
      {"-0.0", "floating point `-0.0`"},
      {"9223372036854775807", "integer `9223372036854775807`"},
      {"9223372036854775808", "integer `9223372036854775808`"},
      {"18446744073709551616", "floating point `18446744073709551616`"},
      {"-9223372036854775809", "floating point `-9223372036854775809`"},
  };
  for (const auto& row : rows) {
    auto value = sj::parse(row.text);
    ASSERT_TRUE(value) << row.text << ": " << value.error();
    EXPECT_EQ(sj::describe(*value), row.described) << row.text;
  }
  // The description says integer for both signed and unsigned storage, so the alternative held is
  // checked directly on each side of the int64 limit.
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(sj::parse("9223372036854775808")->data));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(sj::parse("9223372036854775807")->data));
}

TEST(StrictJsonReader, GeneratedAndMutatedTextReadsAsTheEventParserReadsIt) {
  Generator generator(53);
  std::vector<std::string> seeds;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = generator.document();
    expect_same_reading(text);
    // Each proper prefix, from the empty text to all but the last byte. Some are valid themselves:
    // 12 cut from 123 is a number.
    for (std::size_t cut = 0; cut < text.size(); ++cut) expect_same_reading(text.substr(0, cut));
    // The first six documents of 20 to 80 bytes are kept. The upper limit bounds the work below to
    // 6 * 80 * 256 = 122880 readings.
    if (seeds.size() < 6 && text.size() >= 20 && text.size() <= 80) seeds.push_back(text);
  }
  // Without this check, too few seeds would quietly shrink the replacement loop, or skip it.
  ASSERT_EQ(seeds.size(), 6u);
  for (const auto& seed : seeds) {
    for (std::size_t at = 0; at < seed.size(); ++at) {
      // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop
      // would never end.
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = seed;
        text[at] = static_cast<char>(byte);
        expect_same_reading(text);
      }
    }
  }
  EXPECT_EQ(differences, 0);
}
