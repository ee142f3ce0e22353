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

// The package with the stored data of its member `name` spoiled halfway through: the
// archive's directory stays whole, but the member no longer inflates to its checksum, as
// a file damaged in transfer or on disk. Empty when the package holds no such member.
std::string with_member_spoiled(std::string package, const std::string& name);

}  // namespace test_support
