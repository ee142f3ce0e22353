// The text of HTML pages as a reader sees it: what is left out, where lines break, how
// white space and tables read.
#include <gtest/gtest.h>

#include "chunk_splitter/html_text.hpp"

namespace {

TEST(HtmlText, APageReadsAsItsVisibleTextOneBlockALine) {
  // Each row pairs markup with the exact text expected, so a stray space or trailing newline fails
  // it. In the table row the blank between two cells yields just the tab, while the line end
  // between rows gives one newline, not two.
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  } cases[] = {
      {"page",
       "<!DOCTYPE html><html><head><title>Tab title</title><style>p{color:red}</style>"
       "<script>var x = '<p>no</p>';</script></head><body><h1>Enzymes</h1>\n"
       "<p>They   <b>speed</b> up\n reactions.</p><!-- a note --><ul><li>one</li><li>two</li></ul></body></html>",
       "Enzymes\nThey speed up reactions.\none\ntwo"},
      {"inline runs join without a space", "<p>bio<i>chem</i>istry</p>", "biochemistry"},
      {"line breaks", "<p>first<br>second<br/>third</p>", "first\nsecond\nthird"},
      {"table cells", "<table><tr><th>Year</th><th>Sales</th></tr>\n<tr><td>2023</td> <td>143,1</td></tr></table>",
       "Year\tSales\n2023\t143,1"},
      {"preformatted", "<pre>a  b\n  c</pre><p>d   e</p>", "a  b\n  c\nd e"},
      {"entities and scripts", "<p>caf&eacute; &lt;ok&gt; &amp; more</p><noscript>enable scripts</noscript>",
       "caf\xC3\xA9 <ok> & more"},
      {"plain text", "no markup at all", "no markup at all"},
      {"nothing to read", "<html><head><title>t</title></head><body> <img src=x> </body></html>", ""},
  };
  for (const auto& c : cases) {
    auto text = chunk_splitter::html_text(c.html);
    // A refused page stops the test here, before `*text` is read. The last row must pass this too:
    // a page with only a title and an image reads successfully as an empty string.
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

}  // namespace
