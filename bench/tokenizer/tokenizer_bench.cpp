// tokenizer_bench <text file> <ids out>: encodes the text once after a short warm-up,
// writes the ids as little-endian uint32 and prints "tokens=<n> seconds=<s>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "utils/str.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tokenizer_bench <text file> <ids out>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  const auto& tokenizer = utils::str::qwen3_8b_tokenizer();
  (void)tokenizer.encode(std::string_view(text).substr(0, 10000));  // same warm-up as the reference run

  const auto start = std::chrono::steady_clock::now();
  auto ids = tokenizer.encode(text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ids) {
    std::cerr << "encode failed: " << ids.error() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(ids->data()),
            static_cast<std::streamsize>(ids->size() * sizeof(ids->front())));
  std::printf("tokens=%zu seconds=%.6f\n", ids->size(), seconds);
  return 0;
}
