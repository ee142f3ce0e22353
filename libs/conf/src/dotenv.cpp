#include "conf/dotenv.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace conf::dotenv {
namespace {

bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// $NAME or ${NAME}, from the environment as it stands (earlier lines included).
bool substitute(const std::string& line, size_t& i, std::string& out) {
  ++i;  // past '$'
  std::string name;
  if (i < line.size() && line[i] == '{') {
    const size_t close = line.find('}', i);
    if (close == std::string::npos) return false;
    name = line.substr(i + 1, close - i - 1);
    i = close + 1;
  } else {
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) name += line[i++];
  }
  if (const char* v = name.empty() ? nullptr : std::getenv(name.c_str())) out += v;
  return true;
}

// Parses the value part of a line; nullopt when it is malformed.
std::optional<std::string> parse_value(const std::string& line, size_t i) {
  std::string out;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) return std::nullopt;
      out += line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < line.size()) {
          const char n = line[i + 1];
          out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
          i += 2;
        } else if (d == '$') {
          if (!substitute(line, i, out)) return std::nullopt;
        } else {
          out += d;
          ++i;
        }
      }
      if (!closed) return std::nullopt;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      out += line[i + 1];
      i += 2;
    } else if (c == '$') {
      if (!substitute(line, i, out)) return std::nullopt;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      // An unquoted blank ends the value: only a comment or blanks may follow.
      size_t j = i;
      while (j < line.size() && std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j == line.size() || line[j] == '#') return out;
      return std::nullopt;
    } else if (c == '#' && out.empty()) {
      return out;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  auto dir = std::filesystem::absolute(start, ec);
  if (ec) return std::nullopt;
  while (true) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

bool load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size() || line[i] == '#') continue;
    if (line.compare(i, 7, "export ") == 0) i += 7;
    const size_t key_start = i;
    while (i < line.size() && is_key_char(line[i])) ++i;
    const std::string key = line.substr(key_start, i - key_start);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (key.empty() || i >= line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    auto value = parse_value(line, i);
    if (!value) return false;
    ::setenv(key.c_str(), value->c_str(), /*overwrite=*/0);
  }
  return true;
}

std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '\'' || c == '#' || c == '$' || std::isspace(static_cast<unsigned char>(c)))
      out += '\\';
    out += c;
  }
  return out;
}

}  // namespace conf::dotenv
