#include "velmora_utils/md5sum.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

namespace velmora_utils::md5sum {

tl::expected<std::string, std::string> md5sum(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return tl::unexpected(std::string(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  unsigned char buffer[8192];
  while (true) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(in.get()))
        return tl::unexpected("Failed to read file for md5sum" + std::string(std::strerror(errno)));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace velmora_utils::md5sum
