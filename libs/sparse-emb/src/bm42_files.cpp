/*
 * Locates the BM42 model folder, reads its files into memory and hands them out by name. load
 * fills the files_ map once; get and stop_words then read from that map and do not touch the disk.
 * missing_file looks at a folder without reading the files, so it can run before load. The spans
 * from get borrow the stored bytes, so the object must outlive them.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "sparse_emb/bm42.hpp"
#include "unicode.hpp"

namespace sparse_emb {

std::filesystem::path Bm42Embed::default_folder() {
  if (const char* env = std::getenv("BM42_MODEL_DIR"); env && *env) return env;
  // The error_code overload keeps a failed link lookup from throwing; the working directory then
  // stands in for the program's folder. A program at /opt/app/run gives /opt/app/bm42.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::current_path() : exe.parent_path()) / "bm42";
}

std::optional<std::filesystem::path> Bm42Embed::missing_file(const std::filesystem::path& folder) {
  for (auto name : kFileNames) {
    std::error_code ec;
    auto path = folder / name;
    // A directory of that name counts as missing, and so does a file system error, since the call
    // then returns false.
    if (!std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

tl::expected<Bm42Embed, Error> Bm42Embed::load(const std::filesystem::path& folder) {
  Bm42Embed out;
  for (auto name : kFileNames) {
    auto path = folder / name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
      return tl::make_unexpected(Error{fmt::format(
          "Failed to get {}: the BM42 model file {} is missing (set BM42_MODEL_DIR to the folder holding the six "
          "model files)",
          name == "stopwords.txt" ? "stopwords" : name, path.string())});
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> data(bytes.size());
    std::transform(bytes.begin(), bytes.end(), data.begin(), [](char c) { return static_cast<std::byte>(c); });
    out.files_.emplace(std::string(name), std::move(data));
  }
  return out;
}

std::optional<std::span<const std::byte>> Bm42Embed::get(std::string_view name) const {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return std::span<const std::byte>(it->second);
}

std::vector<std::string> Bm42Embed::stop_words() const {
  std::vector<std::string> out;
  auto bytes = get("stopwords.txt");
  if (!bytes) return out;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  while (!text.empty()) {
    // Without a newline nl is npos and substr takes the rest. After a final newline the text is
    // empty and the loop ends, so "a\r\nb\n" gives just a and b.
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!unicode::decode(line)) break;  // reading stops at the first line that is not UTF-8
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace sparse_emb
