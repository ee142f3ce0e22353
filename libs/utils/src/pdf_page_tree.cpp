/*
 * Counts a PDF's pages by walking the page tree with an explicit stack. A tree that lists more
 * nodes than the file has objects is refused, so a loop in the tree cannot keep the walk going.
 * MuPDF errors come back as the error string.
 */
#include "utils/pdf_page_tree.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <vector>

#include <fmt/format.h>

namespace utils::pdf {

tl::expected<int, std::string> checked_page_count(fz_context* ctx, pdf_document* doc) {
  // Declared outside the fz_try: MuPDF's errors unwind with longjmp.
  std::vector<pdf_obj*> pending;
  int objects = 0, visits = 0, pages = 0;
  bool refused = false;
  fz_var(objects);
  fz_var(visits);
  fz_var(pages);
  fz_var(refused);
  fz_try(ctx) {
    objects = pdf_xref_len(ctx, doc);
    pending.reserve(64);
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    if (root) pending.push_back(root);
    while (!pending.empty() && !refused) {
      pdf_obj* node = pending.back();
      pending.pop_back();
      if (++visits > objects) {
        refused = true;
        break;
      }
      pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      if (!pdf_is_array(ctx, kids)) {
        // A node without a Kids array is taken as one page; its Type is not looked at.
        ++pages;
        continue;
      }
      const int n = pdf_array_len(ctx, kids);
      // Listed nodes not yet visited count too: a huge fan-out is refused before it is kept.
      if (visits + static_cast<int>(pending.size()) + n > objects) {
        // A node that lists itself ends here too: with 10 objects, its 10th visit gives 10 + 0 + 1
        // > 10.
        refused = true;
        break;
      }
      // Pushed in reverse so that nodes are popped in document order.
      for (int i = n - 1; i >= 0; --i) pending.push_back(pdf_array_get(ctx, kids, i));
    }
  }
  fz_catch(ctx) { return tl::unexpected(std::string(fz_caught_message(ctx))); }
  if (refused)
    return tl::unexpected(fmt::format(
        "the page tree lists more pages and page groups than the file has objects ({}): refused", objects));
  return pages;
}

}  // namespace utils::pdf
