#pragma once
// Office files that are not what their names say, or are locked, as users upload them.
#include <cstddef>
#include <string>

namespace test_support {

// A zip archive without members: the smallest package an Office Open XML name may hold.
std::string empty_zip();

// `size` bytes of no format at all, the same at every call.
std::string noise(std::size_t size);

// A Word 97-2003 document as saved with a password: the same bytes with the encryption
// flag of the file information block at the head of its main stream set. Empty when the
// bytes hold no main stream.
std::string word97_with_password(std::string doc);

}  // namespace test_support
