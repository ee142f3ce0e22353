/*
 * Opens a zip package by path or descriptor, inflates one named member into memory when its
 * declared size is within the caller's bound, and tells whether bytes parse as XML. A Zip must
 * outlive the reads made through it.
 */
#include "office_part.hpp"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

namespace utils::office::part {

Zip open(const std::string& path) {
  int error = 0;
  return Zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
}

Zip open(int fd) {
  // The archive takes the descriptor it is given, and closes it when it is discarded.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Zip(nullptr, zip_discard);
  int error = 0;
  zip_t* zip = zip_fdopen(own, 0, &error);
  // zip_fdopen takes the duplicate over only when it succeeds, so a failure leaves it to be closed
  // here.
  if (!zip) ::close(own);
  return Zip(zip, zip_discard);
}

Read read(zip_t* zip, const std::string& name, zip_uint64_t most_bytes) {
  const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  // A default Read is of kind Missing.
  if (index < 0) return {};
  zip_stat_t st;
  zip_stat_init(&st);
  // The size is checked before the buffer is allocated; a member that does not state one is
  // Unread.
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      st.size > most_bytes)
    return {Read::Kind::Unread, {}};
  zip_file_t* member = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (!member) return {Read::Kind::Unread, {}};
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t got = zip_fread(member, bytes.data(), bytes.size());
  zip_fclose(member);
  // Catches both a short read and the -1 of an error.
  if (got != static_cast<zip_int64_t>(bytes.size())) return {Read::Kind::Unread, {}};
  return {Read::Kind::Whole, std::move(bytes)};
}

bool well_formed(std::string_view bytes) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
  // The final 1 marks the end of input, so a document cut off midway or an empty one fails.
  return parser && XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
}

}  // namespace utils::office::part
