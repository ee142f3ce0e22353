// Writes the hostile files of the memory and time figures, made as the tests make them:
//   text N    a two-page PDF whose first page's one content stream inflates to N MiB of
//             `(x) Tj`;
//   font N    a two-page PDF whose first page's font file inflates to N MiB;
//   nested N  a two-page PDF whose first page saves N graphics states, none restored;
//   forms N   a PDF of N pages, each drawing an empty form a million times.
//
// usage: fendrel_pdf_bomb_file text|font|nested|forms N out.pdf
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support/hostile_files.hpp"

namespace {

std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s text|font|nested|forms N out.pdf\n", argv[0]);
        return 64;
    }
    const std::string kind = argv[1];
    const unsigned long long n = std::strtoull(argv[2], nullptr, 10);
    std::string pdf;
    if (kind == "text") pdf = test_support::content_bomb_pdf(n << 20);
    else if (kind == "font") pdf = test_support::font_bomb_pdf(n << 20);
    else if (kind == "nested") pdf = test_support::content_bomb_pdf(2 * n, "q\n");
    else if (kind == "forms") pdf = test_support::shared_content_pages_pdf(static_cast<int>(n), repeated("/Fm Do\n", 1'000'000), " ");
    else return 64;
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out || std::fwrite(pdf.data(), 1, pdf.size(), out) != pdf.size() || std::fclose(out) != 0) return 1;
    return 0;
}
