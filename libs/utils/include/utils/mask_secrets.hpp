#pragma once
// Masking of credentials in text that goes to logs and error texts.
#include <string>
#include <string_view>

namespace utils {

// True for a parameter, header or member name that carries a credential: password,
// passwd, pwd, secret, token, key (api_key, apiKey, x-api-key, ...), authorization,
// cookie, credential(s), compared without case, '-' and '_'.
bool is_credential_name(std::string_view name);

// Returns `text` with every URL's userinfo password (or a bare userinfo token) and the
// value of every "name=value" parameter whose name carries a credential ("api_key=",
// "token=", "password=", ...) replaced by "***", so that URLs may be quoted in logs and
// error texts. Works on URLs embedded anywhere in free text.
std::string mask_secrets(std::string_view text);

// A header value as it may be logged: "***" for a header that carries a credential
// (Authorization, Proxy-Authorization, Cookie, Set-Cookie, X-Api-Key, ...).
std::string mask_header(std::string_view name, std::string_view value);

// A request body as it may be logged: every JSON member whose name carries a credential
// gets "***" as its value (whatever that value was, nested members included), and
// form-style "name=value" parameters are masked as by mask_secrets. Text that is not
// JSON is masked as far as it can be read; the scan keeps no stack, so any nesting is
// fine.
std::string mask_body(std::string_view body);

}  // namespace utils
