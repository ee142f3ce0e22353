#pragma once
// The kind of a stored document. Header-only and free of the database layer, so that the
// parsers can choose by it without linking the database.

namespace seaorm_db::entities {

enum class DocumentType { Text, Markdown, Pdf, Html, Doc, Sheet, Presentation, Code, Csv };

}  // namespace seaorm_db::entities
