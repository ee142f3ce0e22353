/*
 * Finds or adds the font's slot under the lock, then describes the font outside it, so other fonts
 * need not wait.
 */
#include "pdf/font_cache.hpp"

namespace libfendrel::pdf {

const std::shared_ptr<const FontInfo>& FontCache::describe(GfxFont& font, XRef* xref) {
    const Ref id = *font.getID();
    Slot* slot = nullptr;
    {
        const std::lock_guard lock(mutex_);
        slot = &slots_.try_emplace({id.num, id.gen}).first->second;
    }
    // If describing throws, the next caller tries again.
    std::call_once(slot->made, [&] { slot->info = describe_font(font, xref, composite_programs_); });
    return slot->info;
}

}  // namespace libfendrel::pdf
