#pragma once
// What the error text of a call that an outside service refused adds: the setting whose
// key the user changes or fills to mend it, with the address the call went to
// (credentials masked). Each text starts with ". " so that it follows the call's own.
#include <string>
#include <string_view>

namespace utils::key_hint {

// The service at `url` refused the key it was sent (HTTP 401, 403), or the account it
// belongs to (HTTP 402: nothing left to pay the call): names `setting` as the key to change
// or whose account to fill. Empty for any other status.
std::string refused(std::string_view service, std::string_view url, long status, std::string_view setting);

// The service at `url` refused a call sent without a key (HTTP 401, 402, 403, or 429 for
// the small allowance of calls without one): names `setting` as the key to fill. Empty for
// any other status.
std::string missing(std::string_view service, std::string_view url, long status, std::string_view setting);

}  // namespace utils::key_hint
