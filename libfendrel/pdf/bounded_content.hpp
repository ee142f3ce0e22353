#pragma once
// A page's content read within bounds: a small file can hold a content stream
// that inflates to gigabytes of drawing operators.

#include <cstddef>

#include <Object.h>
#include <XRef.h>

namespace libfendrel::pdf {

// How many inflated content bytes a page may still read, shared by all its
// content streams.
struct ContentBudget {
    std::size_t left = 0;
    bool exhausted = false;  // content was left unread
};

// The page's contents (a stream, an array of streams, or anything else, which
// is returned as it is) with every stream reading from `budget`: once it is
// spent the streams end, as if the content stopped there. `budget` must
// outlive the result.
Object bounded_content(Object contents, XRef* xref, ContentBudget& budget);

}  // namespace libfendrel::pdf
