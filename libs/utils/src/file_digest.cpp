/*
 * Hashes a file's content with MD5 or SHA-256 in pieces of 64 KiB, so memory use does not grow
 * with the file, and returns hex text or an error message.
 */
#include "utils/file_digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "hex_digits.hpp"

namespace utils::file_digest {

// The descriptor stays the caller's: it is not closed here, and pread leaves its file position
// unchanged while reading from byte 0.
tl::expected<std::string, std::string> of_descriptor(int fd, Kind kind) {
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || !EVP_DigestInit_ex(context.get(), kind == Kind::md5 ? EVP_md5() : EVP_sha256(), nullptr))
    return tl::unexpected(std::string("the digest could not be started"));
  unsigned char piece[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, piece, sizeof piece, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected(std::string(std::strerror(errno)));
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), piece, static_cast<std::size_t>(got));
    // Advancing by the count actually read makes a short read harmless; only a read of 0 bytes
    // ends the loop.
    at += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex_digits(digest, length);
}

tl::expected<std::string, std::string> of_file(const std::string& path, Kind kind) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(path + ": " + std::strerror(errno));
  // The result is held until the descriptor is closed, so success and failure both release it.
  auto digest = of_descriptor(fd, kind);
  ::close(fd);
  if (!digest) return tl::unexpected(path + ": " + digest.error());
  return digest;
}

}  // namespace utils::file_digest
