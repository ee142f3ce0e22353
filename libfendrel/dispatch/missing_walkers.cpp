// Stand-ins that keep the library whole while a reader is not linked in: the
// real reader defines the same function and replaces these at link time.
#include "dispatch/walkers.hpp"

namespace libfendrel {

[[gnu::weak]] WalkResult parse_doc_file(Bytes, const std::string&, const FileUrlParam&) {
    return tl::unexpected(ParseFailure{"doc reader is not available"});
}

[[gnu::weak]] WalkResult parse_docx_file(Bytes, const std::string&, const FileUrlParam&) {
    return tl::unexpected(ParseFailure{"docx reader is not available"});
}

[[gnu::weak]] WalkResult parse_html_file(Bytes) {
    return tl::unexpected(ParseFailure{"html reader is not available"});
}

}  // namespace libfendrel
