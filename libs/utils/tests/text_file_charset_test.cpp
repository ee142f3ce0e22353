// Text files in the encodings people save them in come out as the same UTF-8 text;
// bytes that are no text in any encoding are refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "encoded_text.hpp"
#include "utils/charset.hpp"

namespace {

using utils::charset::decode_text_file;

const std::string kGerman = "Wir können größer denken. Straße, Übung, Ärger.\n";

// The same sentence as kHan below, in UTF-16 code units; the two must be changed together.
const std::u16string kHan16 = u"一万一千一百一十一人在镇上的图书馆里读书。\n";
const std::string kHan = "一万一千一百一十一人在镇上的图书馆里读书。\n";

using encoded_text::utf16;
using encoded_text::utf32;

TEST(TextFileCharset, EveryCommonEncodingGivesTheSameText) {
  // The text is spelled out again as UTF-16 and UTF-32 literals, so the input bytes do not depend
  // on the decoder being tested. The flag passed to utf16 and utf32 selects big-endian order.
  const std::u16string german16 = u"Wir können größer denken. Straße, Übung, Ärger.\n";
  const std::u32string german32 = U"Wir können größer denken. Straße, Übung, Ärger.\n";
  // Some byte literals are split in two because a hex escape takes in all hex digits after it:
  // \xDF followed by er would read the e as a third digit. Bytes holding a NUL are given with
  // their length, such as 38 for the German sentence, to carry them past it.
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-8", kGerman, kGerman},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + kGerman, kGerman},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16(german16, false), kGerman},
      {"UTF-16BE with its mark", "\xFE\xFF" + utf16(german16, true), kGerman},
      {"UTF-16LE without a mark", utf16(german16, false), kGerman},
      {"UTF-16BE without a mark", utf16(german16, true), kGerman},
      {"UTF-32LE with its mark", std::string("\xFF\xFE\0\0", 4) + utf32(german32, false), kGerman},
      {"UTF-32BE with its mark", std::string("\0\0\xFE\xFF", 4) + utf32(german32, true), kGerman},
      {"UTF-32LE without a mark", utf32(german32, false), kGerman},
      {"UTF-32BE without a mark", utf32(german32, true), kGerman},
      {"Latin-1",
       "Wir k\xF6nnen gr\xF6\xDF"
       "er denken. Stra\xDF"
       "e, \xDC"
       "bung, \xC4rger.\n",
       kGerman},
      {"windows-1251",
       "\xDD\xF2\xEE \xF2\xE5\xEA\xF1\xF2 \xED\xE0 \xF0\xF3\xF1\xF1\xEA\xEE\xEC \xFF\xE7\xFB\xEA\xE5, "
       "\xEA\xEE\xF2\xEE\xF0\xFB\xE9 \xE4\xEE\xEB\xE6\xE5\xED \xE1\xFB\xF2\xFC \xEF\xF0\xEE\xF7\xE8\xF2\xE0\xED.\n",
       "Это текст на русском языке, который должен быть прочитан.\n"},
      {"Shift_JIS",
       "\x82\xb1\x82\xea\x82\xcd\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7\x81"
       "\x42\x90\xb3\x82\xb5\x82\xad\x93\xc7\x82\xdc\x82\xea\x82\xe9\x82\xd7\x82\xab\x82\xc5\x82\xb7\x81\x42\n",
       "これは日本語のテキストです。正しく読まれるべきです。\n"},
      {"EUC-KR",
       "\xb8\xb6\xc0\xbb \xb5\xb5\xbc\xad\xb0\xfc\xc0\xba \xb8\xc5\xc0\xcf \xbe\xc6\xc4\xa7 \xbe\xc6\xc8\xa9 "
       "\xbd\xc3\xbf\xa1 \xb9\xae\xc0\xbb \xbf\xb1\xb4\xcf\xb4\xd9.\n",
       "마을 도서관은 매일 아침 아홉 시에 문을 엽니다.\n"},
      // U+4E00 and its neighbours put their zero byte where ASCII characters have none.
      {"Han in UTF-16LE without a mark", utf16(kHan16, false), kHan},
      {"Han in UTF-16BE without a mark", utf16(kHan16, true), kHan},
      {"UTF-8 with a NUL", std::string("Die Stadtbibliothek \0\xC3\xB6" "ffnet um neun.\n", 38),
       "Die Stadtbibliothek öffnet um neun.\n"},
      {"ASCII with a NUL", std::string("Opens at nine\0 daily.\n", 22), "Opens at nine daily.\n"},
      {"an empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = decode_text_file(c.bytes);
    ASSERT_TRUE(text) << text.error();
    // The decoded text has neither the byte-order mark nor the NUL characters of the input, while
    // the rest must match byte for byte.
    EXPECT_EQ(*text, c.text);
  }
}

TEST(TextFileCharset, BytesThatAreNoTextAreRefusedWithTheReason) {
  // All 256 byte values four times over, 1024 bytes, so the length fits whole 2-byte and 4-byte
  // units. It still is no UTF-16: D8 D9 DA DB gives two high surrogates in a row in either byte
  // order.
  std::string binary;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  // The five bytes a, 0, b, 0, c look like UTF-16LE but end in half a unit. The padded text has 13
  // + 11 = 24 bytes, which divides evenly into units of 2 and 4, so its length alone gives no
  // ground for refusal.
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"binary bytes", binary, "it holds zero bytes but is no UTF-16 or UTF-32 text"},
      {"a UTF-8 mark before other bytes", "\xEF\xBB\xBFk\xF6nnen",
       "it begins with a UTF-8 byte-order mark but is not valid UTF-8"},
      {"an odd number of bytes with zeros", std::string("a\0b\0c", 5),
       "it holds zero bytes but is no UTF-16 or UTF-32 text"},
      {"text padded with zero bytes", std::string("Hello, world\n\0\0\0\0\0\0\0\0\0\0\0", 24),
       "it holds zero bytes but is no UTF-16 or UTF-32 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = decode_text_file(c.bytes);
    // The streamed part is evaluated only when the assertion fails, that is when there is a text
    // to dereference.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.reason);
  }
}

}  // namespace
