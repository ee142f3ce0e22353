/*
 * Finds the character for a glyph name by comparing the name with each entry of a fixed table in
 * turn. The table is a compile-time constant and a call changes nothing, so calls share no mutable
 * state and need no order.
 */
#include "pdf/math_glyph_names.hpp"

#include <string_view>
#include <utility>

namespace libfendrel::pdf {

char32_t math_glyph_text(const char* name) {
    // The entries are not sorted, so the search must be linear. Two of the values, 0x0338 and
    // 0x20D7, are combining characters, which in Unicode text belong to the character before them.
    static constexpr std::pair<std::string_view, char32_t> kNames[] = {
        {"epsilon1", 0x03F5},        {"pi1", 0x03D6},
        {"rho1", 0x03F1},            {"minusplus", 0x2213},
        {"circleminus", 0x2296},     {"circledivide", 0x2298},
        {"circledot", 0x2299},       {"circlecopyrt", 0x25EF},
        {"equivasymptotic", 0x224D}, {"similarequal", 0x2243},
        {"precedesequal", 0x2AAF},   {"followsequal", 0x2AB0},
        {"precedes", 0x227A},        {"follows", 0x227B},
        {"lessmuch", 0x226A},        {"greatermuch", 0x226B},
        {"arrownortheast", 0x2197},  {"arrowsoutheast", 0x2198},
        {"arrownorthwest", 0x2196},  {"arrowsouthwest", 0x2199},
        {"arrowbothv", 0x2195},      {"arrowdblbothv", 0x21D5},
        {"owner", 0x220B},           {"triangleinv", 0x25BD},
        {"negationslash", 0x0338},   {"mapsto", 0x21A6},
        {"latticetop", 0x22A4},      {"unionmulti", 0x228E},
        {"unionsq", 0x2294},         {"intersectionsq", 0x2293},
        {"subsetsqequal", 0x2291},   {"supersetsqequal", 0x2292},
        {"turnstileleft", 0x22A2},   {"turnstileright", 0x22A3},
        {"floorleft", 0x230A},       {"floorright", 0x230B},
        {"ceilingleft", 0x2308},     {"ceilingright", 0x2309},
        {"angbracketleft", 0x27E8},  {"angbracketright", 0x27E9},
        {"bardbl", 0x2016},          {"wreathproduct", 0x2240},
        {"coproduct", 0x2210},       {"diamondmath", 0x22C4},
        {"star", 0x22C6},            {"dotlessj", 0x0237},
        {"tie", 0x2040},             {"lscript", 0x2113},
        {"slurbelow", 0x2322},       {"slurabove", 0x2323},
        {"vector", 0x20D7},          {"Rfractur", 0x211C},
        {"Ifractur", 0x2111},        {"prime", 0x2032},
        {"contintegral", 0x222E},    {"visiblespace", 0x2423},
        {"squaresolid", 0x25A0},     {"squaredot", 0x22A1},
        {"notlessequal", 0x2270},    {"notgreaterequal", 0x2271},
    };
    // Building a string_view from a null pointer is undefined, so this test must come first.
    if (name == nullptr) return 0;
    const std::string_view n(name);
    for (const auto& [glyph, c] : kNames) {
        // The whole name must match, case included: "precedes" does not stop at "precedesequal",
        // and "rfractur" does not find "Rfractur".
        if (glyph == n) return c;
    }
    // No entry holds 0, so it cannot be mistaken for a match.
    return 0;
}

}  // namespace libfendrel::pdf
