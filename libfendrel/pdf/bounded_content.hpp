#pragma once
// A page's content read within bounds: a small file can hold a content stream
// that inflates to gigabytes of drawing operators.

#include <cstddef>

#include <Object.h>
#include <XRef.h>

namespace libfendrel::pdf {

// How many inflated content bytes a page may still read, shared by all its
// content streams, and how deep its content nests graphics states.
struct ContentBudget {
    std::size_t left = 0;
    bool exhausted = false;  // content was left unread
    std::size_t nesting = 0;  // states the content saved and has not restored, as kept
    std::size_t unkept = 0;   // of those saved past the nesting bound, the ones not restored yet
    bool nesting_passed = false;  // some state was saved past the bound
};

// The page's contents (a stream, an array of streams, or anything else, which
// is returned as it is) with every stream reading from `budget`: once it is
// spent the streams end, as if the content stopped there. A state the content
// saves past kMaxPageNesting is not kept, nor is it restored: its save and
// restore operators read as white space, and the page reads on. `budget` must
// outlive the result.
Object bounded_content(Object contents, XRef* xref, ContentBudget& budget);

}  // namespace libfendrel::pdf
