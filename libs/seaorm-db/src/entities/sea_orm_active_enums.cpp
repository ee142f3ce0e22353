/*
 * Defines the constant text tables that tie enum variants to their spellings outside the program.
 * A row holds the variant's name, then its database label, then its JSON text. The array length is
 * part of each definition, so a new variant needs both a new row and a higher count.
 */
#include "seaorm_db/entities/sea_orm_active_enums.hpp"

namespace seaorm_db::entities {

// Database labels equal the JSON texts except for Role, whose labels are upper camel case.
const std::array<EnumValue, 6> EnumTraits<DocumentPurpose>::values{{
    {"KnowledgeQa", "knowledge_qa", "knowledge_qa"},
    {"LongDocQa", "long_doc_qa", "long_doc_qa"},
    {"Summarization", "summarization", "summarization"},
    {"Analysis", "analysis", "analysis"},
    {"GeneralQa", "general_qa", "general_qa"},
    {"Note", "note", "note"},
}};
// "note" also stands in the purpose table and "chat" in two others, so a text identifies a value
// only together with its enum.
const std::array<EnumValue, 6> EnumTraits<DocumentSource>::values{{
    {"FileUpload", "file_upload", "file_upload"},
    {"WebScrape", "web_scrape", "web_scrape"},
    {"ApiInput", "api_input", "api_input"},
    {"Email", "email", "email"},
    {"Chat", "chat", "chat"},
    {"Note", "note", "note"},
}};
const std::array<EnumValue, 4> EnumTraits<DocumentStatus>::values{{
    {"Pending", "pending", "pending"},
    {"Processing", "processing", "processing"},
    {"Completed", "completed", "completed"},
    {"Failed", "failed", "failed"},
}};
const std::array<EnumValue, 9> EnumTraits<DocumentType>::values{{
    {"Text", "text", "text"},
    {"Markdown", "markdown", "markdown"},
    {"Pdf", "pdf", "pdf"},
    {"Html", "html", "html"},
    {"Doc", "doc", "doc"},
    {"Sheet", "sheet", "sheet"},
    {"Presentation", "presentation", "presentation"},
    {"Code", "code", "code"},
    {"Csv", "csv", "csv"},
}};
const std::array<EnumValue, 4> EnumTraits<MessageSenderType>::values{{
    {"Human", "human", "human"},
    {"Assistant", "assistant", "assistant"},
    {"System", "system", "system"},
    {"Tool", "tool", "tool"},
}};
// "completed" and "failed" are shared with DocumentStatus, while the first and last states differ.
const std::array<EnumValue, 4> EnumTraits<MessageStatus>::values{{
    {"Started", "started", "started"},
    {"Completed", "completed", "completed"},
    {"Failed", "failed", "failed"},
    {"Cancelled", "cancelled", "cancelled"},
}};
const std::array<EnumValue, 4> EnumTraits<NoteType>::values{{
    {"Document", "document", "document"},
    {"Chat", "chat", "chat"},
    {"Search", "search", "search"},
    {"General", "general", "general"},
}};
// Here the column order matters visibly: TeamManager is stored as "TeamManager" but written to
// JSON as "team_manager". Swapping the last two columns would change nothing in the other tables
// and break this one.
const std::array<EnumValue, 3> EnumTraits<Role>::values{{
    {"SystemAdministrator", "SystemAdministrator", "system_administrator"},
    {"TeamManager", "TeamManager", "team_manager"},
    {"Collaborator", "Collaborator", "collaborator"},
}};
const std::array<EnumValue, 2> EnumTraits<SessionCategory>::values{{
    {"Chat", "chat", "chat"},
    {"Search", "search", "search"},
}};

}  // namespace seaorm_db::entities
