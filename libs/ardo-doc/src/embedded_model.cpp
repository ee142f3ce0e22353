#include "ardo_doc/lexavo.hpp"

#ifdef ARDO_DOC_LAYOUT_MODEL_PATH
// The model is assembled into the read-only data of this object; the path comes from
// the build (VELMORA_LAYOUT_MODEL_FILE).
__asm__(
    ".section .rodata.velmora_layout_model,\"a\",@progbits\n"
    ".balign 16\n"
    ".global velmora_layout_model\n"
    ".hidden velmora_layout_model\n"
    "velmora_layout_model:\n"
    ".incbin \"" ARDO_DOC_LAYOUT_MODEL_PATH
    "\"\n"
    ".global velmora_layout_model_end\n"
    ".hidden velmora_layout_model_end\n"
    "velmora_layout_model_end:\n"
    ".previous\n");
extern "C" const char velmora_layout_model[];
extern "C" const char velmora_layout_model_end[];
#endif

namespace ardo_doc::lexavo {

std::optional<std::string_view> embedded_model(std::string_view name) {
#ifdef ARDO_DOC_LAYOUT_MODEL_PATH
  if (name == kLayoutModelName)
    return std::string_view(velmora_layout_model,
                            static_cast<std::size_t>(velmora_layout_model_end - velmora_layout_model));
#else
  (void)name;
#endif
  return std::nullopt;
}

}  // namespace ardo_doc::lexavo
