// A session prepares a statement text the second time it runs it and only binds it from
// then on; what a statement answers, and how it fails, stays as it was, also when the
// schema changes under the statements a session keeps.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "seaorm_db/migrator.hpp"
#include "seaorm_db/pool.hpp"
#include "test_support/pg_cluster.hpp"

using namespace seaorm_db;

namespace {

DatabaseConnection fresh_database() {
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database());
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// The statements the session holds on its server (this text has no parameters, so it is
// never prepared itself).
int prepared_on(Session& s) {
  auto r = s.query("SELECT count(*) FROM pg_prepared_statements");
  return r ? std::stoi(r->cell(0, 0)) : -1;
}

// Everything a statement answered, or its error.
std::string answer(Session& s, const std::string& sql, const pg::Params& params) {
  auto r = s.query(sql, params);
  if (!r) return "error: " + r.error().message;
  std::string out = std::to_string(r->rows()) + "x" + std::to_string(r->columns()) + ", " +
                    std::to_string(r->affected()) + " affected:";
  for (int row = 0; row < r->rows(); ++row)
    for (int col = 0; col < r->columns(); ++col)
      out += r->is_null(row, col) ? std::string(" NULL") : " [" + std::string(r->cell(row, col)) + "]";
  return out;
}

// Their names, which are never given twice.
std::string prepared_names(Session& s) {
  auto r = s.query("SELECT coalesce(string_agg(name, ',' ORDER BY name), '') FROM pg_prepared_statements");
  return r ? std::string(r->cell(0, 0)) : "error: " + r.error().message;
}

std::string plus_one(Session& s, int n) {
  pg::Params p;
  p.bind(n);
  auto r = s.query("SELECT $1::int + 1", p);
  return r ? std::string(r->cell(0, 0)) : r.error().display();
}

}  // namespace

TEST(PreparedStatements, ATextIsPreparedTheSecondTimeItComesInThePoolAndOnlyOnce) {
  auto db = fresh_database();
  auto s = db.acquire();
  ASSERT_TRUE(s.has_value());
  struct Case {
    int n;
    const char* answer;
    int prepared_after;
  };
  for (const Case& c : {Case{1, "2", 0}, Case{2, "3", 1}, Case{41, "42", 1}, Case{-1, "0", 1}}) {
    EXPECT_EQ(plus_one(**s, c.n), c.answer);
    EXPECT_EQ(prepared_on(**s), c.prepared_after) << "after " << c.n;
  }
  // Another session of the pool prepares it the first time it comes there; one of
  // another pool does not.
  auto other = db.acquire();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(plus_one(**other, 6), "7");
  EXPECT_EQ(prepared_on(**other), 1);
  auto elsewhere = fresh_database().acquire();
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(plus_one(**elsewhere, 6), "7");
  EXPECT_EQ(prepared_on(**elsewhere), 0);
}

TEST(PreparedStatements, AStatementAnswersTheSameWhetherPreparedOrNot) {
  auto db = fresh_database();
  auto s = db.acquire();
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(
      (*s)->execute("CREATE TYPE mood AS ENUM ('calm', 'tense');"
                    "CREATE TABLE notes (id serial PRIMARY KEY, body text, mood mood, at timestamptz);"
                    "INSERT INTO notes (body, mood) VALUES ('a note', 'calm')"));
  struct Case {
    const char* sql;
    std::vector<std::optional<std::string>> values;
  };
  const std::vector<Case> cases = {
      {"SELECT CAST($1 AS mood), $2::text IS NULL", {"tense", std::nullopt}},
      {"SELECT $1::text, length($1), $2::jsonb -> 'a'", {"it's \"quoted\", ünïcode", R"({"a": [1, null]})"}},
      {"SELECT $1::timestamptz, $2::int[], $3::bool", {"2026-12-19 22:30:00+02", "{1,NULL,3}", "yes"}},
      {"INSERT INTO notes (body, mood, at) VALUES ($1, CAST($2 AS mood), $3) RETURNING body, mood",
       {"a note", "calm", std::nullopt}},
      {"UPDATE notes SET mood = CAST($1 AS mood) WHERE body = $2", {"tense", "a note"}},
      {"SELECT id FROM notes WHERE mood = CAST($1 AS mood) ORDER BY id", {"calm"}},
  };
  for (const Case& c : cases) {
    pg::Params p;
    for (const auto& v : c.values) p.bind_text(v);
    // The first run goes as it stands and the second prepares; the table's rows are put
    // back in between so that each run meets the same ones.
    ASSERT_TRUE((*s)->execute("BEGIN"));
    const std::string as_it_stands = answer(**s, c.sql, p);
    ASSERT_TRUE((*s)->execute("ROLLBACK"));
    for (int run = 1; run < 3; ++run) {
      ASSERT_TRUE((*s)->execute("BEGIN"));
      EXPECT_EQ(answer(**s, c.sql, p), as_it_stands) << c.sql << ", run " << run;
      ASSERT_TRUE((*s)->execute("ROLLBACK"));
    }
  }
  EXPECT_EQ(prepared_on(**s), static_cast<int>(cases.size()));
}

TEST(PreparedStatements, AStatementFailsAsItDidWhetherPreparedOrNot) {
  auto db = fresh_database();
  auto s = db.acquire();
  ASSERT_TRUE(s.has_value());
  pg::Params bad_value;
  bad_value.bind(std::string("abc"));
  pg::Params any;
  any.bind(1);
  struct Case {
    const char* sql;
    const pg::Params& params;
    const char* message;
  };
  for (const Case& c : {Case{"SELECT $1::int", bad_value, "invalid input syntax for type integer: \"abc\""},
                        Case{"SELEKT $1::int", any, "syntax error at or near \"SELEKT\""},
                        Case{"SELECT nothing FROM nowhere WHERE 1 = $1", any, "relation \"nowhere\" does not exist"}}) {
    for (int run = 0; run < 3; ++run) {
      auto r = (*s)->query(c.sql, c.params);
      ASSERT_FALSE(r.has_value()) << c.sql;
      EXPECT_EQ(r.error().message, c.message) << c.sql << ", run " << run;
    }
    // Inside a transaction the failure ends it as it would have, and nothing is left over.
    ASSERT_TRUE((*s)->execute("BEGIN"));
    auto r = (*s)->query(c.sql, c.params);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_EQ(r.error().message, c.message) << c.sql;
    EXPECT_EQ(plus_one(**s, 1),
              "Execution Error: current transaction is aborted, commands ignored until end of transaction block");
    ASSERT_TRUE((*s)->execute("ROLLBACK"));
  }
  EXPECT_EQ(plus_one(**s, 1), "2");
}

// A statement outside a transaction whose commit the database refuses (a deferred
// constraint) fails, and leaves nothing, on every run: as it stands, in the round trip
// that prepares it, and prepared.
TEST(PreparedStatements, AStatementWhoseCommitIsRefusedFailsWhetherPreparedOrNot) {
  auto db = fresh_database();
  auto s = db.acquire();
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE((*s)->execute("CREATE TABLE kept (n int)"));
  ASSERT_TRUE((*s)->execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                            "'refused at commit'; END $$"));
  ASSERT_TRUE((*s)->execute("CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON kept DEFERRABLE INITIALLY DEFERRED "
                            "FOR EACH ROW EXECUTE FUNCTION refuse()"));
  pg::Params n;
  n.bind(7);
  for (int run = 0; run < 3; ++run) {
    auto r = (*s)->query("INSERT INTO kept (n) VALUES ($1::int) RETURNING n", n);
    ASSERT_FALSE(r.has_value()) << "run " << run;
    EXPECT_EQ(r.error().message, "refused at commit") << "run " << run;
    EXPECT_EQ(answer(**s, "SELECT count(*) FROM kept WHERE n = $1::int", n), "1x1, 1 affected: [0]") << run;
  }
  EXPECT_EQ(plus_one(**s, 1), "2");
}

TEST(PreparedStatements, RowsThatChangedShapeAreAnsweredInTheirNewShape) {
  auto db = fresh_database();
  auto s = db.acquire();
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE((*s)->execute("CREATE TABLE samples (site int); INSERT INTO samples VALUES (1)"));
  pg::Params site;
  site.bind(1);
  const std::string sql = "SELECT * FROM samples WHERE site = $1";
  for (int run = 0; run < 2; ++run) ASSERT_EQ((*s)->query(sql, site)->columns(), 1);
  ASSERT_EQ(prepared_on(**s), 1);

  // Outside a transaction the statement runs again at once, in the table's new shape.
  ASSERT_TRUE((*s)->execute("ALTER TABLE samples ADD COLUMN depth int DEFAULT 7"));
  auto widened = (*s)->query(sql, site);
  ASSERT_TRUE(widened.has_value()) << widened.error().display();
  EXPECT_EQ(widened->columns(), 2);
  EXPECT_EQ(std::string(widened->cell(0, 1)), "7");

  // Inside one the server has ended the transaction: the caller sees it fail, and the
  // next run prepares the text anew.
  for (int run = 0; run < 2; ++run) ASSERT_TRUE((*s)->query(sql, site));
  ASSERT_TRUE((*s)->execute("ALTER TABLE samples ADD COLUMN core text DEFAULT 'ice'"));
  ASSERT_TRUE((*s)->execute("BEGIN"));
  auto inside = (*s)->query(sql, site);
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().message, "cached plan must not change result type");
  ASSERT_TRUE((*s)->execute("ROLLBACK"));
  for (int run = 0; run < 2; ++run) {
    auto r = (*s)->query(sql, site);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->columns(), 3);
  }
}

TEST(PreparedStatements, ASessionKeepsABoundedNumberAndDropsTheOldestBetweenTransactions) {
  auto db = fresh_database();
  auto s = db.acquire();
  ASSERT_TRUE(s.has_value());
  pg::Params one;
  one.bind(1);
  // Far more texts than a session keeps, each run twice; one transaction is open while
  // texts are pushed out, and nothing inside it fails for that.
  for (int text = 0; text < 400; ++text) {
    if (text == 300) {
      ASSERT_TRUE((*s)->execute("BEGIN"));
    }
    const std::string sql = "SELECT $1::int + " + std::to_string(text);
    for (int run = 0; run < 2; ++run) {
      auto r = (*s)->query(sql, one);
      ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().display();
      EXPECT_EQ(std::string(r->cell(0, 0)), std::to_string(text + 1));
    }
    if (text == 320) {
      ASSERT_TRUE((*s)->execute("COMMIT"));
    }
  }
  EXPECT_LE(prepared_on(**s), 256);
  EXPECT_GE(prepared_on(**s), 100);
}

namespace {

using migrator::Migration;

// A type and a table of it; its seed row is bound with a cast to the type, as the real
// schema's seeds are.
std::vector<Migration> moods() {
  return {{"moods",
           {migrator::sql("CREATE TYPE mood AS ENUM ('calm', 'tense'); CREATE TABLE entries (mood mood NOT NULL)"),
            [](migrator::SchemaManager& m) {
              pg::Params p;
              p.bind(std::string("calm"));
              return m.execute("INSERT INTO entries (mood) VALUES (CAST($1 AS mood))", p);
            }},
           {migrator::sql("DROP TABLE entries; DROP TYPE mood")}}};
}

std::string as_mood(Session& s, const char* mood) {
  pg::Params p;
  p.bind(std::string(mood));
  return answer(s, "SELECT CAST($1 AS mood)::text, count(*) FROM entries WHERE mood = CAST($1 AS mood)", p);
}

}  // namespace

TEST(PreparedStatements, SessionsDropTheirStatementsWhenTheMigrationsChangeTheSchema) {
  auto db = fresh_database();
  ASSERT_TRUE(migrator::apply_pending(db, moods()));
  // Two sessions of the pool, each holding the statement prepared against the type.
  auto outside = db.acquire();
  auto inside = db.acquire();
  ASSERT_TRUE(outside.has_value() && inside.has_value());
  std::vector<std::string> before;
  for (Session* s : {&**outside, &**inside}) {
    for (int run = 0; run < 2; ++run) ASSERT_EQ(as_mood(*s, "calm"), "1x2, 1 affected: [calm] [1]");
    ASSERT_EQ(prepared_on(*s), 1);
    before.push_back(prepared_names(*s));
  }
  ASSERT_TRUE((*inside)->execute("BEGIN"));

  // Twice: the second refresh meets the seed statement the first one ran.
  for (int refresh = 0; refresh < 2; ++refresh) {
    auto refreshed = migrator::refresh(db, moods());
    ASSERT_TRUE(refreshed) << refreshed.error().display();
  }

  // Inside a transaction the statement runs as it stands; the drop waits for its end.
  EXPECT_EQ(as_mood(**inside, "tense"), "1x2, 1 affected: [tense] [0]");
  EXPECT_EQ(prepared_names(**inside), before[1]);
  ASSERT_TRUE((*inside)->execute("COMMIT"));
  int session = 0;
  for (Session* s : {&**outside, &**inside}) {
    EXPECT_EQ(as_mood(*s, "calm"), "1x2, 1 affected: [calm] [1]");
    for (int run = 0; run < 2; ++run) EXPECT_EQ(as_mood(*s, "tense"), "1x2, 1 affected: [tense] [0]");
    EXPECT_EQ(prepared_on(*s), 1);
    EXPECT_NE(prepared_names(*s), before[session++]) << "the statement prepared before the change is dropped";
  }
}

TEST(PreparedStatements, ATypeMadeAgainElsewhereFailsOnlyAStatementInsideATransaction) {
  test_support::PgCluster& cluster = test_support::PgCluster::shared();
  const std::string name = "prepared_" + std::to_string(::getpid());
  auto db = DatabaseConnection::open(cluster.create_database(name));
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(migrator::apply_pending(*db, moods()));
  auto s = db->acquire();
  ASSERT_TRUE(s.has_value());
  const auto make_type_again = [&] {
    cluster.query_one(
        "DROP TABLE entries; DROP TYPE mood; CREATE TYPE mood AS ENUM ('calm', 'tense');"
        "CREATE TABLE entries (mood mood NOT NULL); INSERT INTO entries VALUES ('tense')",
        name);
  };
  for (int run = 0; run < 2; ++run) ASSERT_EQ(as_mood(**s, "calm"), "1x2, 1 affected: [calm] [1]");

  // Outside a transaction the statement runs again as it stands.
  make_type_again();
  EXPECT_EQ(as_mood(**s, "tense"), "1x2, 1 affected: [tense] [1]");

  // Inside one the server has ended the transaction when the statement comes back.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(as_mood(**s, "calm"), "1x2, 1 affected: [calm] [0]");
    ASSERT_EQ(plus_one(**s, run), std::to_string(run + 1));
  }
  const std::string before = prepared_names(**s);
  ASSERT_EQ(prepared_on(**s), 2);
  make_type_again();
  ASSERT_TRUE((*s)->execute("BEGIN"));
  EXPECT_TRUE(as_mood(**s, "calm").starts_with("error: cache lookup failed for type "));
  ASSERT_TRUE((*s)->execute("ROLLBACK"));
  // The session has dropped every statement, the one that was not stale too.
  EXPECT_EQ(as_mood(**s, "calm"), "1x2, 1 affected: [calm] [0]");
  EXPECT_EQ(plus_one(**s, 9), "10");
  EXPECT_EQ(prepared_on(**s), 2);
  const std::string after = prepared_names(**s);
  for (std::size_t at = 0, comma; at < before.size(); at = comma + 1) {
    comma = std::min(before.find(',', at), before.size());
    EXPECT_EQ(("," + after + ",").find("," + before.substr(at, comma - at) + ","), std::string::npos)
        << before << " / " << after;
  }
}
