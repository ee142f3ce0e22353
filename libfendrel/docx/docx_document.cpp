/*
 * Opens the package in one pass at construction and afterwards answers lookups from what it
 * collected. The constructor finds the main part, parses it, then reads that part's relationships,
 * which yield the id-to-part map and the location of the styles. A missing main part or body is an
 * error, while absent relationships or styles just leave the lookups empty. The node handles it
 * stores and hands out point into the two documents it owns, so they are valid only as long as the
 * object lives.
 */
#include "docx/docx_document.hpp"

namespace libfendrel::docx {
namespace {

constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kStylesType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// Resolves a relationship target against the folder of its source part.
std::string resolve(const std::string& dir, const std::string& target) {
    // A leading slash means the package root, so dir is left out. With dir "word/", the target
    // "../media/a.png" becomes "media/a.png" and "/word/styles.xml" becomes "word/styles.xml".
    std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : dir + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t slash = joined.find('/', start);
        const std::string piece = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") {
            // A ".." above the root is dropped, so the result stays a plain package name.
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// "word/document.xml" gives "word/_rels/document.xml.rels".
std::string rels_name(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

}  // namespace

// The view points into the node's own name, so it must not outlive the document.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view n = node.name();
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns a null node when nothing matches; pugixml accepts null handles in further calls, which
// lets callers chain lookups without a check at each step.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c) == name) return c;
    }
    return {};
}

pugi::xml_attribute attr(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        const auto colon = n.find(':');
        if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a;
    }
    return {};
}

// Takes the first match at each level and does not go back to try a later sibling, so a missing
// step gives a null node.
pugi::xml_node path(const pugi::xml_node& node, std::initializer_list<std::string_view> names) {
    pugi::xml_node cur = node;
    for (auto n : names) {
        if (!cur) return {};
        cur = child(cur, n);
    }
    return cur;
}

DocxDocument::DocxDocument(std::span<const std::uint8_t> bytes) : package_(bytes) {
    const std::string main = main_part_name();
    const std::size_t slash = main.rfind('/');
    main_dir_ = slash == std::string::npos ? "" : main.substr(0, slash + 1);
    document_ = parse(main);
    // Taken after the parsed tree has been moved into document_, so the handle refers to the
    // member and not to parse's local document.
    body_ = path(document_.document_element(), {"body"});
    if (local_name(document_.document_element()) != "document" || !body_) {
        throw PackageError("the package holds no Word document body");
    }

    std::string styles_part;
    if (auto rels = package_.read(rels_name(main))) {
        pugi::xml_document doc;
        if (doc.load_buffer(rels->data(), rels->size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
            for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
                if (local_name(r) != "Relationship") continue;
                // An external target is an address outside the package, so it must not be resolved
                // into a part name.
                if (std::string_view(attr(r, "TargetMode").as_string()) == "External") continue;
                const std::string target = resolve(main_dir_, attr(r, "Target").as_string());
                relationships_[attr(r, "Id").as_string()] = target;
                if (attr(r, "Type").as_string() == kStylesType) styles_part = target;
            }
        }
    }
    // The conventional name is tried only when no relationship names a styles part. If one does
    // but the part is absent, the document counts as having no styles.
    if (styles_part.empty() && package_.has(main_dir_ + "styles.xml")) styles_part = main_dir_ + "styles.xml";
    if (!styles_part.empty() && package_.has(styles_part)) {
        styles_ = parse(styles_part);
        styles_root_ = styles_.document_element();
        for (pugi::xml_node s = styles_root_.first_child(); s; s = s.next_sibling()) {
            if (local_name(s) != "style") continue;
            // emplace keeps the first of several styles with the same id, whereas relationships_
            // above keeps the last.
            style_index_.emplace(attr(s, "styleId").as_string(), s);
        }
    }
}

std::string DocxDocument::main_part_name() {
    if (auto rels = package_.read("_rels/.rels")) {
        pugi::xml_document doc;
        if (doc.load_buffer(rels->data(), rels->size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
            for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
                if (local_name(r) == "Relationship" && attr(r, "Type").as_string() == kOfficeDocument) {
                    const std::string target = resolve("", attr(r, "Target").as_string());
                    // A relationship to an absent part is skipped, so the search goes on and can
                    // still end at the conventional name below.
                    if (package_.has(target)) return target;
                }
            }
        }
    }
    if (package_.has("word/document.xml")) return "word/document.xml";
    throw PackageError("the package holds no Word document part");
}

pugi::xml_document DocxDocument::parse(const std::string& part_name) {
    auto bytes = package_.read(part_name);
    if (!bytes) throw PackageError("missing package part " + part_name);
    pugi::xml_document doc;
    // load_buffer copies the bytes, so the local buffer may go away. parse_ws_pcdata keeps text
    // nodes made only of whitespace, such as a run holding a single space, which the default mode
    // drops.
    const pugi::xml_parse_result ok =
        doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!ok) throw PackageError("malformed XML in " + part_name + ": " + ok.description());
    return doc;
}

pugi::xml_node DocxDocument::style(const std::string& id) const {
    auto it = style_index_.find(id);
    return it == style_index_.end() ? pugi::xml_node{} : it->second;
}

pugi::xml_node DocxDocument::default_run_properties() const {
    // Without styles styles_root_ is null, and so is the result.
    return path(styles_root_, {"docDefaults", "rPrDefault", "rPr"});
}

std::optional<std::vector<std::uint8_t>> DocxDocument::related_part(const std::string& relationship_id) {
    auto it = relationships_.find(relationship_id);
    if (it == relationships_.end()) return std::nullopt;
    return package_.read(it->second);
}

}  // namespace libfendrel::docx
