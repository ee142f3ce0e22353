/*
 * Prints what the parser makes of the file named by DUMP and is skipped when that is unset. A
 * parse error is only printed, so the test still passes; names without a .doc or .docx suffix are
 * read as HTML.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <iostream>
#include "dispatch/walkers.hpp"
#include "model/json_writer.hpp"
#include "support/test_paths.hpp"
using namespace libfendrel;
TEST(Scratch, Dump) {
    const char* f = std::getenv("DUMP");
    if (!f) GTEST_SKIP();
    auto bytes = libfendrel::testing::read_bytes(f);
    FileUrlParam req; req.table = true; req.image = true;
    std::string name(f);
    WalkResult r = name.ends_with(".docx") ? parse_docx_file(bytes, "id", req)
                 : name.ends_with(".doc") ? parse_doc_file(bytes, "id", req) : parse_html_file(bytes);
    if (!r) { std::cout << "FAIL " << r.error().message.value_or("null") << "\n"; return; }
    for (auto& e : *r) std::cout << to_json(e) << "\n";
}
