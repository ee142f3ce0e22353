#pragma once
// The large seeded database of the query and document-route benchmarks: 200 users
// (ids 2-201), 100 teams each with about 20 members in alternating roles, 1,000
// knowledge bases (10 per team) and 100,000 documents (100 per base, creators spread
// over all users), so each user reads about 10,500 documents.
namespace bench_seed {

inline constexpr const char* kDocuments = R"SQL(
INSERT INTO users (id, name) SELECT g, 'user' || g FROM generate_series(2, 201) g;
INSERT INTO teams (id, name, created_by_user_id) SELECT g, 'team' || g, 2 + (g % 200) FROM generate_series(2, 101) g;
INSERT INTO team_users (user_id, team_id, roles)
  SELECT u, t, CASE WHEN u % 2 = 0 THEN '{Collaborator}'::role[] ELSE '{TeamManager}'::role[] END
  FROM generate_series(2, 201) u, generate_series(2, 101) t WHERE (u + t) % 10 = 0;
INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash)
  SELECT g, 2 + (g % 100), 'kb' || g, 2 + (g % 200), 'h' || g FROM generate_series(1, 1000) g;
INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id,
    status, hash_md5, created_at, content)
  SELECT 1 + (g % 1000), 'doc ' || g, 'file_upload', 'pdf', 'token', 2 + (g % 200),
    CASE WHEN g % 5 = 0 THEN 'failed'::document_status ELSE 'completed'::document_status END,
    md5(g::text), now() - (g || ' seconds')::interval, repeat('x', 200)
  FROM generate_series(1, 100000) g;
ANALYZE;
)SQL";

}  // namespace bench_seed
