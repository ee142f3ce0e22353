#pragma once
// Text from outside (a model server's error message, an exception's text, a reader's
// cause) as the database can store it: PostgreSQL text holds neither U+0000 nor bytes
// that are no UTF-8, and a statement carrying either is refused whole, so the record
// that should say what went wrong is never written.
#include <string>
#include <string_view>

namespace pipeline_job {

// Each NUL and each ill-formed UTF-8 sequence replaced by U+FFFD; other text unchanged.
std::string storable_text(std::string_view text);

}  // namespace pipeline_job
