// Writes the text bomb of the memory figure: a two-page PDF whose first page's one
// content stream inflates to the given number of MiB of `(x) Tj`.
//
// usage: fendrel_pdf_bomb_file mib out.pdf
#include <cstdio>
#include <cstdlib>

#include "test_support/hostile_files.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s mib out.pdf\n", argv[0]);
        return 64;
    }
    const std::string pdf = test_support::content_bomb_pdf(std::strtoull(argv[1], nullptr, 10) << 20);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(pdf.data(), 1, pdf.size(), out) != pdf.size() || std::fclose(out) != 0) return 1;
    return 0;
}
