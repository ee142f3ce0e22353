// Word OOXML documents: the main body in document order, one record per
// picture and per text line of a paragraph, one record per table.
#include <cstring>
#include <exception>
#include <map>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "dispatch/walkers.hpp"
#include "docx/docx_document.hpp"
#include "docx/docx_meta.hpp"
#include "docx/docx_text.hpp"
#include "log/log.hpp"

namespace libfendrel {
namespace {

constexpr const char* kLogSource = "org.lexavo.service.OfficeWordParserService";
constexpr int kMaxPictureSearchDepth = 64;

// Pixel size of picture bytes in a raster format the decoder knows.
std::optional<std::pair<int, int>> picture_size(const std::vector<std::uint8_t>& bytes) {
    // The decoder takes the length as an int, so a larger buffer is refused before the cast below
    // could change its value.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    int w = 0, h = 0, comp = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp) == 0) return std::nullopt;
    return std::make_pair(w, h);
}

// Relationship ids of the pictures embedded in a run (DrawingML pictures).
std::vector<std::string> embedded_picture_ids(const pugi::xml_node& run) {
    std::vector<std::string> ids;
    std::vector<std::pair<pugi::xml_node, int>> stack;
    // Children are pushed last to first here and below, so the stack pops them in document order
    // and the ids come out in that order.
    for (pugi::xml_node c = run.last_child(); c; c = c.previous_sibling()) {
        if (docx::local_name(c) == "drawing") stack.emplace_back(c, 0);
    }
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (docx::local_name(node) == "pic") {
            if (const pugi::xml_node blip = docx::path(node, {"blipFill", "blip"})) {
                ids.emplace_back(docx::attr(blip, "embed").as_string());
            }
            continue;
        }
        if (depth >= kMaxPictureSearchDepth) continue;
        for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling()) {
            if (c.type() == pugi::node_element) stack.emplace_back(c, depth + 1);
        }
    }
    return ids;
}

// Bytes of the paragraph's pictures in run order. A picture whose size can be read is kept when
// either side exceeds 20 pixels: 20x20 is dropped, 21x5 stays. Bytes the decoder cannot size are
// kept unless empty, and an id with no part is passed over.
std::vector<std::vector<std::uint8_t>> retained_pictures(docx::DocxDocument& doc, const pugi::xml_node& paragraph) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& run : docx::paragraph_runs(paragraph)) {
        for (const auto& id : embedded_picture_ids(run)) {
            auto bytes = doc.related_part(id);
            if (!bytes) continue;
            if (auto size = picture_size(*bytes)) {
                if (size->first > 20 || size->second > 20) out.push_back(std::move(*bytes));
            } else if (!bytes->empty()) {
                out.push_back(std::move(*bytes));
            }
        }
    }
    return out;
}

// Seeds the size table used by walk. Without a style "a", normal text is taken as 12; with one
// that gives a size, as that size. With one that gives none the table stays empty, and walk then
// clears the unset size of normal paragraphs.
std::map<std::string, float> initial_style_sizes(const docx::DocxDocument& doc) {
    const pugi::xml_node a = doc.style("a");
    if (!a) return {{"normal", 12.0f}};
    if (auto size = docx::style_font_size(doc, "a")) return {{"normal", *size}};
    return {};
}

// Copies m once per line of its text, so the records share the same metadata. m.text must be set.
// "a\nb" gives two records, "a\n" gives "a" and an empty one, and empty text gives one empty
// record.
void emit_lines(Elements& out, const Element& m) {
    const std::string& text = *m.text;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        Element line = m;
        line.text = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        out.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

Elements walk(docx::DocxDocument& doc, const FileUrlParam& request, spdlog::logger& log) {
    const pugi::xml_node body = doc.body();
    // The count feeds the log line alone and covers rows of tables directly under the body.
    std::size_t rows = 0;
    for (const auto& t : docx::children(body, "tbl")) rows += docx::children(t, "tr").size();
    log.info("Structure analysis: {} rows detected", rows);

    std::map<std::string, float> sizes = initial_style_sizes(doc);
    Elements out;
    for (pugi::xml_node node = body.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const std::string_view name = docx::local_name(node);
        if (name == "p") {
            std::size_t pictures = 0;
            if (request.image) {
                for (const auto& pic : retained_pictures(doc, node)) {
                    out.push_back(docx::picture_meta(pic));
                    ++pictures;
                }
            }
            Element m = docx::paragraph_meta(doc, node, request);
            const std::string style = m.word() && m.word()->style ? *m.word()->style : "normal";
            // The first paragraph of a style fixes the size that later unset ones of that style
            // receive: if it is 14, a following paragraph with -1 gets 14. If the first has no
            // size itself, the style's own size is used, or 12 when that is missing or its lookup
            // throws.
            if (style != "normal" && !sizes.contains(style)) {
                if (m.fontSize && static_cast<int>(*m.fontSize) != -1) {
                    sizes[style] = *m.fontSize;
                } else {
                    float learned = 12.0f;
                    try {
                        if (auto s = docx::style_font_size(doc, style)) learned = *s;
                    } catch (const std::exception&) {}
                    sizes[style] = learned;
                }
            }
            // -1 marks an unset size. Other styles have an entry by now, so only normal can be
            // missing from the table and lose its size.
            if (m.fontSize && *m.fontSize == -1.0f) {
                auto it = sizes.find(style);
                if (it != sizes.end()) {
                    m.fontSize = it->second;
                } else {
                    m.fontSize.reset();
                }
            }
            // Numbers of .docx lists are not produced: the manager gives none.
            if (m.text->empty() && pictures > 0) continue;
            // An empty paragraph without emitted pictures still reaches this call and gives one
            // empty record.
            emit_lines(out, m);
        } else if (name == "tbl" && request.table) {
            out.push_back(docx::table_meta(node));
        }
    }
    return out;
}

}  // namespace

WalkResult parse_docx_file(Bytes document, const std::string& /*doc_id*/, const FileUrlParam& request) {
    auto log = logger(kLogSource);
    Elements out;
    // PackageError derives from std::exception through runtime_error, so its handler must stand
    // first; it is the one that also logs.
    try {
        docx::DocxDocument doc(document);
        out = walk(doc, request, *log);
    } catch (const docx::PackageError& e) {
        log->error("Operation failed: {}", e.what());
        return tl::unexpected(ParseFailure{std::string(e.what())});
    } catch (const std::exception& e) {
        return tl::unexpected(ParseFailure{std::string(e.what())});
    }
    // A document that yields no records counts as a failure, for example one holding just tables
    // when request.table is false.
    if (out.empty()) return tl::unexpected(ParseFailure{"No paragraph was found!"});
    log->info("Enhanced document analysis completed");
    return out;
}

}  // namespace libfendrel
