#pragma once
// MuPDF contexts: one base context per process (resource store of 256 MiB, locking
// callbacks, document handlers, no printing of warnings and errors) and a clone of it
// per thread, kept for the thread's life.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace lexavo::pdf::detail {

// The calling thread's context; null when MuPDF could not create one.
fz_context* thread_context();

}  // namespace lexavo::pdf::detail
