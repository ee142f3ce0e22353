#include "utils/embedded_assets.hpp"

// The tokenizer description is assembled into the read-only data of this object, so
// the program never reads it from the file system. The path comes from the build.
__asm__(
    ".section .rodata.velmora_assets,\"a\",@progbits\n"
    ".balign 16\n"
    ".global velmora_asset_qwen3_tokenizer\n"
    ".hidden velmora_asset_qwen3_tokenizer\n"
    "velmora_asset_qwen3_tokenizer:\n"
    ".incbin \"" VELMORA_QWEN3_TOKENIZER_PATH
    "\"\n"
    ".global velmora_asset_qwen3_tokenizer_end\n"
    ".hidden velmora_asset_qwen3_tokenizer_end\n"
    "velmora_asset_qwen3_tokenizer_end:\n"
    ".previous\n");

extern "C" const char velmora_asset_qwen3_tokenizer[];
extern "C" const char velmora_asset_qwen3_tokenizer_end[];

namespace utils::assets {

std::optional<std::string_view> find(std::string_view name) {
  if (name == "qwen3_8b_tokenizer.json") {
    return std::string_view(velmora_asset_qwen3_tokenizer, static_cast<std::size_t>(velmora_asset_qwen3_tokenizer_end -
                                                                                    velmora_asset_qwen3_tokenizer));
  }
  return std::nullopt;
}

}  // namespace utils::assets
