/*
 * Checks the embedded migrations against their source files, the runner that applies them, the
 * schema they end in and the data they rewrite on the way. Each database test works on a fresh
 * file in a temporary directory. The repair tests follow one pattern: stop at the version before
 * the repair, insert rows in the old shape, migrate to the end and compare. The runner keeps its
 * history in schema_migrations, which some tests alter on purpose to see it refuse. Schema
 * expectations are written out in full, so a new migration means updating the counts and lists
 * here too.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/migrator.h"
#include "db_fixture.h"
#include "support/throws.h"

namespace veltora::db {
namespace {

using test::count;
using test::migrate_all;
using test::migrate_to;
using test::open_pool;
using test::scalar;
using veltora::testing::TempDir;

// Goes up two levels from the test data directory, so the tests need the source tree at run time
// and that directory has to stay two levels below its root.
std::filesystem::path migrations_dir() {
  return std::filesystem::path(VELTORA_TEST_DATA_DIR).parent_path().parent_path() / "src" / "database" / "migrations";
}

// Computes the digest with OpenSSL directly, independent of how the embedded checksums were made.
// SHA-384 gives 384 / 8 = 48 bytes, which is why the buffer has that size.
std::vector<std::uint8_t> sha384_of_file(const std::filesystem::path& path) {
  std::string bytes = veltora::testing::read_file(path);
  std::vector<std::uint8_t> out(48);
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha384(), nullptr);
  return out;
}

// Guards scripts that databases may already have applied: a changed byte changes the checksum, and
// the runner then refuses the stored history.
TEST(EmbeddedMigrations, AreTheTwentyTwoFilesByteForByte) {
  const std::vector<std::string> descriptions = {
      "init", "provider keys", "app settings", "project profile", "source map", "site audits", "content items",
      "automation", "site verifications", "citation registry", "calibration", "brand knowledge", "question type",
      "snapshot decouple", "question groups", "audit policy json", "traffic analysis", "traffic extras",
      "traffic all days", "content factory", "style profiles", "provider pause"};
  const auto& list = embedded_migrations();
  ASSERT_EQ(list.size(), 22u);
  std::map<std::int64_t, std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(migrations_dir())) {
    // The first four characters of the file name are the version, so a name starting with 0014 is
    // stored under 14. A name that does not start with a number makes stoll throw and fails the
    // test.
    files[std::stoll(entry.path().filename().string().substr(0, 4))] = entry.path();
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& m = list[i];
    // Versions run from 1 without gaps. migrate_to depends on this, because it takes the first n
    // list entries to reach version n.
    EXPECT_EQ(m.version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(m.description, descriptions[i]);
    // Fatal, because operator[] below would otherwise add an empty path for the missing version
    // and compare against that.
    ASSERT_TRUE(files.count(m.version)) << m.version;
    EXPECT_EQ(m.sql, veltora::testing::read_file(files[m.version])) << m.version;
    EXPECT_EQ(std::vector<std::uint8_t>(m.checksum.begin(), m.checksum.end()), sha384_of_file(files[m.version]));
  }
}

TEST(Migrator, AppliesEveryVersionOnceAndRecordsIt) {
  TempDir dir;
  auto pool = open_pool(dir);
  {
    // The block returns the connection to the pool before the queries below acquire their own.
    auto conn = pool.acquire();
    auto applied = run_migrations(*conn, embedded_migrations());
    EXPECT_EQ(applied.size(), 22u);
    EXPECT_EQ(applied.front(), 1);
    EXPECT_EQ(applied.back(), 22);
    // A second run finds every version recorded and has nothing to apply, so starting against a
    // current database changes nothing.
    EXPECT_TRUE(run_migrations(*conn, embedded_migrations()).empty());
  }
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM schema_migrations WHERE success = 1 AND length(checksum) = 48 "
                        "AND execution_time >= 0 AND installed_on IS NOT NULL"),
            22);
  EXPECT_EQ(scalar(pool, "SELECT description FROM schema_migrations WHERE version = 14"), "snapshot decouple");
  EXPECT_EQ(read_schema_version(pool), 22);
}

// Zero covers both a database without the history table and one whose table has no rows; neither
// is an error.
TEST(Migrator, ReadSchemaVersionIsZeroWithoutAHistory) {
  TempDir dir;
  auto pool = open_pool(dir);
  EXPECT_EQ(read_schema_version(pool), 0);
  pool.execute("CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY)");
  EXPECT_EQ(read_schema_version(pool), 0);
}

struct HistoryCase {
  const char* name;
  const char* tamper;     // run on a database at version 22
  const char* error;      // found in the failure text; nullptr = succeeds
  // Runs repair_migration_checksums after the tampering and before the migration.
  bool repair_first;
};

// Each case damages the history of a fully migrated database in one way. The last two share the
// same damage: a wrong checksum is refused, but accepted once the repair has stored the embedded
// checksums again.
TEST(Migrator, RefusesHistoriesItCannotTrust) {
  const HistoryCase cases[] = {
      {"half-applied", "UPDATE schema_migrations SET success = 0 WHERE version = 5", "migration 5 was left half-applied",
       false},
      {"newer release", "INSERT INTO schema_migrations VALUES (23, 'future', CURRENT_TIMESTAMP, 1, zeroblob(48), 1)",
       "migration 23 was applied to this database but is unknown", false},
      {"edited script", "UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 3",
       "migration 3 was applied but has been modified", false},
      {"edited script after repair", "UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 3", nullptr,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so damage from one case cannot reach the next.
    TempDir dir;
    auto pool = open_pool(dir);
    migrate_all(pool);
    pool.execute(c.tamper);
    if (c.repair_first) repair_migration_checksums(pool, embedded_migrations());
    auto conn = pool.acquire();
    // Success here also means an empty list: all 22 versions are already recorded, and the repair
    // must not cause any to run again.
    if (c.error == nullptr) {
      EXPECT_TRUE(run_migrations(*conn, embedded_migrations()).empty());
      continue;
    }
    try {
      run_migrations(*conn, embedded_migrations());
      ADD_FAILURE() << "migrated";
    } catch (const DbError& e) {
      // The kind lets callers tell a refused history from an ordinary SQL error.
      EXPECT_EQ(e.kind(), DbError::Kind::Migration);
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(Migrator, AFailingScriptIsRolledBackAndEarlierVersionsStay) {
  TempDir dir;
  auto pool = open_pool(dir);
  // A copy, so cutting it to three entries and adding a broken one leaves the embedded list as it
  // is.
  auto list = embedded_migrations();
  list.resize(3);
  EmbeddedMigration broken;
  broken.version = 4;
  broken.description = "broken";
  // The first statement succeeds and the second fails. Without a transaction around the script,
  // half_done would remain and a later attempt would trip over it.
  broken.sql = "CREATE TABLE half_done (x INTEGER); INSERT INTO missing_table VALUES (1);";
  list.push_back(broken);
  {
    auto conn = pool.acquire();
    EXPECT_TRUE(veltora::testing::throws_text<DbError>([&] { run_migrations(*conn, list); },
                                                      "migration 4 (broken) failed: no such table: missing_table"));
  }
  // Versions 1 to 3 were committed one by one, so the failure of 4 does not undo them. Version 4
  // left no history row, hence neither a half-applied mark nor a checksum conflict blocks the next
  // run.
  EXPECT_EQ(read_schema_version(pool), 3);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'half_done'"), 0);
  // The real version 4 applies on the next run.
  migrate_all(pool);
  EXPECT_EQ(read_schema_version(pool), 22);
}

// Compares the complete set of tables with their columns in declared order. A table too many fails
// as well as a missing one, because the actual map is filled from the schema and not from the
// expected names.
TEST(Schema, VersionTwentyTwoHasEveryTableAndColumnInOrder) {
  TempDir dir;
  auto pool = open_pool(dir);
  migrate_all(pool);
  const std::map<std::string, std::string> expected = {
      {"projects", "id,name,brand_name,aliases,competitors,created_at,updated_at,website,description,competitor_sites"},
      {"question_pool", "id,project_id,question,category,enabled,created_at,updated_at,question_type"},
      {"question_groups", "id,project_id,name,created_at"},
      {"probe_runs",
       "id,project_id,provider,model,web_variant,sample_count,question_count,status,total_tokens_in,total_tokens_out,"
       "estimated_cost,started_at,finished_at,created_at"},
      {"answer_snapshots",
       "id,run_id,question_id,question_text,question_type,sample_index,content,citations,usage_json,raw_json,"
       "created_at"},
      {"analysis_results",
       "id,snapshot_id,brand_mentioned,mention_rank,sentiment,cited_urls,details_json,manual_override_json,"
       "manual_overridden_at,created_at"},
      {"metrics_daily",
       "id,project_id,date,provider,mention_rate,avg_rank,sentiment_positive,sentiment_neutral,sentiment_negative,"
       "top_citations,computed_at"},
      {"provider_keys", "provider,api_key_enc,model,base_url,updated_at,paused,last_test_ok,last_test_at"},
      {"app_settings", "key,value"},
      {"site_audits", "id,project_id,url,is_competitor,score,groups_json,checks_json,ai_json,created_at,policy_json"},
      {"site_verifications", "id,domain,token,verified_at,created_at,scope_json"},
      {"content_items",
       "id,project_id,url,title,note,domain,citations_matched,last_status,last_checked_at,added_at"},
      {"automation_tasks", "id,project_id,kind,cron,enabled,config_json,last_run_at,last_status,created_at"},
      {"automation_runs", "id,task_id,status,summary,detail_json,cost,started_at,finished_at"},
      {"calibration_runs", "id,project_id,provider,question_count,agree_count,agreement_pct,details_json,created_at"},
      {"brand_knowledge", "id,project_id,category,title,content,sort_order,created_at,updated_at"},
      {"traffic_imports",
       "id,project_id,file_name,file_size,total_lines,parsed_lines,crawler_hits,referrer_hits,first_ts,last_ts,"
       "created_at"},
      {"traffic_bot_days", "import_id,day,bot,vendor,hits"},
      {"traffic_ref_days", "import_id,day,source,hits"},
      {"traffic_top_paths", "import_id,kind,key,path,hits"},
      {"traffic_extras", "import_id,bot_status,all_status,bot_hours,top_dirs,all_days"},
      {"cf_brand_profiles",
       "project_id,name,product_boundary,disclaimer,pricing,free_tier,platforms,forbidden_phrases,updated_at"},
      {"cf_internal_links", "id,project_id,title,path,kind"},
      {"cf_materials", "id,project_id,content,source,verified,created_at"},
      {"cf_concept_cards", "id,project_id,term,definition"},
      {"cf_drafts", "id,project_id,topic_title,topic_kind,provider_id,body,lint_report,word_count,created_at"},
      {"cf_style_profiles",
       "id,project_id,name,avg_sentence_len,verbal_habits,opening_pattern,humor_style,structure_preference,"
       "paragraph_style,source_count,is_default,created_at"},
      {"schema_migrations", "version,description,installed_on,success,checksum,execution_time"},
  };
  std::map<std::string, std::string> actual;
  {
    auto conn = pool.acquire();
    // The inner query sorts by cid, the column's position, before group_concat joins the names. A
    // rebuild that swaps two columns is therefore noticed, which matters to any statement that
    // relies on column order.
    auto st = conn->prepare(
        "SELECT m.name, (SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info(m.name) ORDER BY cid)) "
        "FROM sqlite_schema m WHERE m.type = 'table'");
    while (st.step()) actual[st.text(0)] = st.text(1);
  }
  EXPECT_EQ(actual, expected);
}

// Flattens the keys and indexes into sorted strings, so that one comparison covers the whole
// schema and the order of creation does not matter.
TEST(Schema, ForeignKeysAndIndexesAreAsDesigned) {
  TempDir dir;
  auto pool = open_pool(dir);
  migrate_all(pool);
  // Each item reads child.column>parent:action. Every key cascades except
  // answer_snapshots.question_id, which is set to null so that answers outlive their question. The
  // cf_ tables have a project_id but no foreign key, so deleting a project does not cascade to
  // them.
  EXPECT_EQ(scalar(pool,
                   "SELECT group_concat(k, ' ') FROM (SELECT m.name || '.' || f.\"from\" || '>' || f.\"table\" || ':' || "
                   "f.on_delete AS k FROM sqlite_schema m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
                   "ORDER BY k)"),
            "analysis_results.snapshot_id>answer_snapshots:CASCADE answer_snapshots.question_id>question_pool:SET NULL "
            "answer_snapshots.run_id>probe_runs:CASCADE automation_runs.task_id>automation_tasks:CASCADE "
            "automation_tasks.project_id>projects:CASCADE brand_knowledge.project_id>projects:CASCADE "
            "calibration_runs.project_id>projects:CASCADE content_items.project_id>projects:CASCADE "
            "metrics_daily.project_id>projects:CASCADE probe_runs.project_id>projects:CASCADE "
            "question_groups.project_id>projects:CASCADE question_pool.project_id>projects:CASCADE "
            "site_audits.project_id>projects:CASCADE traffic_bot_days.import_id>traffic_imports:CASCADE "
            "traffic_extras.import_id>traffic_imports:CASCADE traffic_imports.project_id>projects:CASCADE "
            "traffic_ref_days.import_id>traffic_imports:CASCADE traffic_top_paths.import_id>traffic_imports:CASCADE");
  // An exclamation mark stands for a unique index and the brackets hold its columns in order.
  // Origin 'c' keeps only indexes made by CREATE INDEX; those SQLite adds for primary keys and
  // UNIQUE constraints are left out.
  EXPECT_EQ(scalar(pool,
                   "SELECT group_concat(k, ' ') FROM (SELECT l.name || CASE WHEN l.\"unique\" THEN '!' ELSE '' END || "
                   "'(' || (SELECT group_concat(name) FROM pragma_index_info(l.name)) || ')' AS k "
                   "FROM sqlite_schema m, pragma_index_list(m.name) l WHERE m.type = 'table' AND l.origin = 'c' "
                   "ORDER BY k)"),
            "idx_analysis_results_snapshot(snapshot_id) idx_answer_snapshots_question(question_id) "
            "idx_answer_snapshots_run(run_id) idx_automation_runs_task(task_id,started_at) "
            "idx_automation_tasks_project(project_id) idx_brand_knowledge_project(project_id,category,sort_order) "
            "idx_calibration_project(project_id,created_at) idx_cf_concepts_project(project_id) "
            "idx_cf_concepts_term!(project_id,term) idx_cf_drafts_project(project_id) "
            "idx_cf_links_project(project_id) idx_cf_materials_project(project_id) "
            "idx_cf_style_name!(project_id,name) idx_cf_style_project(project_id) "
            "idx_content_items_project(project_id,added_at) idx_probe_runs_project(project_id) "
            "idx_question_groups_project(project_id,created_at) idx_question_pool_project(project_id) "
            "idx_site_audits_project(project_id,created_at) idx_traffic_bot_days_import(import_id) "
            "idx_traffic_imports_project(project_id,created_at) idx_traffic_ref_days_import(import_id) "
            "idx_traffic_top_paths_import(import_id)");
  // Unique constraints declared on the tables themselves.
  for (const char* table : {"automation_tasks", "question_groups", "metrics_daily", "site_verifications"}) {
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM pragma_index_list(?) WHERE origin = 'u'", table), 1) << table;
  }
}

// ---------------------------------------------------------------- data repairs

TEST(Repairs, VersionTenRemovesContentTasksWithTheirRuns) {
  // Version 9 is the last one before the repair, so the rows below enter the schema as the repair
  // will find it.
  TempDir dir;
  auto pool = open_pool(dir);
  migrate_to(pool, 9);
  {
    auto c = pool.acquire();
    // Two of the four runs, r2 and r3, belong to the content task. They have to go with it, while
    // the probe and report tasks keep r1 and r4.
    c->exec_script(
        "INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p', 'P', 'B', 1, 1);"
        "INSERT INTO automation_tasks (id, project_id, kind, cron, created_at) VALUES "
        "  ('probe-task', 'p', 'probe', '0 0 8 * * 1', 1), ('content-task', 'p', 'content', '0 0 9 * * 1', 1),"
        "  ('report-task', 'p', 'report', '0 0 9 * * 1', 1);"
        "INSERT INTO automation_runs (id, task_id, status, started_at) VALUES "
        "  ('r1', 'probe-task', 'success', 1), ('r2', 'content-task', 'success', 1), ('r3', 'content-task', 'failed', 2),"
        "  ('r4', 'report-task', 'success', 3);"
        "INSERT INTO site_verifications (id, domain, token, created_at) VALUES ('v', 'example.com', 'abc', 1);");
  }
  migrate_all(pool);
  EXPECT_EQ(scalar(pool, "SELECT group_concat(id) FROM (SELECT id FROM automation_tasks ORDER BY id)"),
            "probe-task,report-task");
  EXPECT_EQ(scalar(pool, "SELECT group_concat(id) FROM (SELECT id FROM automation_runs ORDER BY id)"), "r1,r4");
  // The row was inserted without a scope and must read as an empty JSON object afterwards.
  EXPECT_EQ(scalar(pool, "SELECT scope_json FROM site_verifications WHERE id = 'v'"), "{}");
  EXPECT_EQ(test::integrity(pool), "ok");
  // A run left behind without its task would show up here as a foreign key problem.
  EXPECT_EQ(test::foreign_key_problems(pool), "");
}

// One project with one question, and the type that question should receive. Aliases and
// competitors are JSON text as stored, so broken JSON can be tried too.
struct TypeCase {
  const char* brand;
  const char* aliases;
  const char* competitors;
  const char* question;
  const char* expected;
};

// The rule the cases trace: a question naming a competitor is competitor, even when it names the
// brand as well; otherwise one naming the brand or an alias is brand; the rest are category. So
// "Acme or Rival?" becomes competitor. Text that is no valid JSON counts as a list without names
// and must not stop the migration.
TEST(Repairs, VersionThirteenClassifiesExistingQuestions) {
  const TypeCase cases[] = {
      {"Acme", "[]", "[\"Rival\"]", "which tools are best?", "category"},
      {"Acme", "[]", "[\"Rival\"]", "is Rival any good?", "competitor"},
      {"Acme", "[]", "[\"Rival\"]", "Acme or Rival?", "competitor"},
      {"Acme", "[]", "[\"Rival\"]", "is Acme any good?", "brand"},
      {"Acme", "[\"阿克米\"]", "[]", "阿克米怎么样", "brand"},
      {"Acme", "[]", "[]", "is acme any good?", "category"},  // the test is case-sensitive
      {"", "[]", "[\"Rival\"]", "which tools are best?", "brand"},
      {"", "[]", "[\"Rival\"]", "is Rival any good?", "competitor"},
      {"Acme", "[\"\"]", "[\"\"]", "which tools are best?", "category"},  // empty names match nothing
      {"Acme", "not json", "{broken", "which tools are best?", "category"},
      {"Acme", "not json", "{broken", "is Acme any good?", "brand"},
  };
  TempDir dir;
  auto pool = open_pool(dir);
  // At version 12 the questions are stored without a type, and the inserts below name none.
  migrate_to(pool, 12);
  int i = 0;
  for (const auto& c : cases) {
    std::string p = "p" + std::to_string(i);
    // The increment comes with the second id, so project and question share a number: p0 with q0,
    // p1 with q1.
    std::string q = "q" + std::to_string(i++);
    pool.execute(
        "INSERT INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
        "VALUES (?, 'n', ?, ?, ?, 1, 1)",
        p, c.brand, c.aliases, c.competitors);
    pool.execute(
        "INSERT INTO question_pool (id, project_id, question, category, created_at, updated_at) "
        "VALUES (?, ?, ?, 'angle', 1, 1)",
        q, p, c.question);
  }
  migrate_all(pool);
  // The numbering starts again, so the ids are rebuilt in the order of insertion and each question
  // meets its own case.
  i = 0;
  for (const auto& c : cases) {
    std::string q = "q" + std::to_string(i++);
    EXPECT_EQ(scalar(pool, "SELECT question_type FROM question_pool WHERE id = ?", q), c.expected)
        << c.brand << " / " << c.aliases << " / " << c.competitors << " / " << c.question;
  }
  // After the loop i equals the number of cases, 11. The older category column must keep its value
  // beside the new type.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool WHERE category = 'angle'"), i);
}

// Every column of every analysis row, with its rowid, in rowid order.
std::string dump_analyses(DbPool& pool) {
  // In SQL, joining with NULL gives NULL, and group_concat skips NULL rows. Without IFNULL on the
  // nullable columns, a row lacking a rank or an override would silently drop out of both dumps
  // and its loss would go unnoticed.
  return scalar(pool,
                "SELECT group_concat(r, ' | ') FROM (SELECT rowid || ',' || id || ',' || snapshot_id || ',' || "
                "brand_mentioned || ',' || IFNULL(mention_rank, 'null') || ',' || sentiment || ',' || cited_urls || ',' || "
                "details_json || ',' || IFNULL(manual_override_json, 'null') || ',' || "
                "IFNULL(manual_overridden_at, 'null') || ',' || created_at AS r FROM analysis_results ORDER BY rowid)");
}

// Version 14 changes the answer table that the analyses point to with a cascading key. In SQLite,
// dropping a parent table while keys are enforced deletes its rows first, which would take the
// analyses along. The test therefore compares every analysis before and after.
TEST(Repairs, VersionFourteenKeepsEveryAnswerAndEveryAnalysis) {
  TempDir dir;
  auto pool = open_pool(dir);
  migrate_to(pool, 13);
  {
    auto c = pool.acquire();
    c->exec_script(
        "INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p', 'P', 'Acme', 1, 1);"
        "INSERT INTO question_pool (id, project_id, question, question_type, created_at, updated_at) VALUES "
        "  ('q1', 'p', 'best tools?', 'category', 1, 1), ('q2', 'p', 'Rival or Acme?', 'competitor', 1, 1);"
        "INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('run', 'p', 'kimi', 'm', 5);"
        "INSERT INTO answer_snapshots (id, run_id, question_id, sample_index, content, citations, usage_json, "
        "  raw_json, created_at) VALUES "
        "  ('s2', 'run', 'q2', 0, 'answer two', '[\"https://b.example\"]', '{\"t\":2}', NULL, 11),"
        "  ('s1', 'run', 'q1', 1, 'answer one', '[]', '{}', NULL, 10);"
        // An answer whose question is gone (possible only with enforcement off at the time).
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO answer_snapshots (id, run_id, question_id, content, created_at) VALUES "
        "  ('s3', 'run', 'gone', 'answer three', 12);"
        "PRAGMA foreign_keys = ON;"
        "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, sentiment, cited_urls, "
        "  details_json, manual_override_json, manual_overridden_at, created_at) VALUES "
        "  ('a1', 's1', 1, 2, 'positive', '[\"u\"]', '{\"aspects\":[1]}', "
        "   '{\"brand_mentioned\":false,\"mention_rank\":null,\"sentiment\":\"negative\",\"note\":\"fixed\"}', 99, 20),"
        "  ('a2', 's2', 0, NULL, 'neutral', '[]', '{}', NULL, NULL, 21),"
        "  ('a3', 's3', 1, 1, 'negative', '[]', '{}', NULL, NULL, 22),"
        "  ('a1b', 's1', 0, NULL, 'neutral', '[]', '{}', NULL, NULL, 23);");
  }
  const std::string before = dump_analyses(pool);
  // Pairs each rowid with its id, giving 1s2, 2s1, 3s3. A copy that follows id order would number
  // s1 first and differ.
  const std::string snapshot_rowids =
      scalar(pool, "SELECT group_concat(rowid || id) FROM (SELECT rowid, id FROM answer_snapshots ORDER BY rowid)");
  migrate_all(pool);

  EXPECT_EQ(dump_analyses(pool), before);
  EXPECT_EQ(scalar(pool, "SELECT group_concat(rowid || id) FROM (SELECT rowid, id FROM answer_snapshots ORDER BY rowid)"),
            snapshot_rowids);
  // The question's text and type are now copied into the answer. For s3 there is nothing to copy:
  // the dangling question_id becomes null and the type falls back to brand.
  EXPECT_EQ(scalar(pool,
                   "SELECT group_concat(r, ' | ') FROM (SELECT id || ',' || IFNULL(question_id, 'null') || ',' || "
                   "question_text || ',' || question_type || ',' || sample_index || ',' || content || ',' || citations || "
                   "',' || usage_json || ',' || created_at AS r FROM answer_snapshots ORDER BY id)"),
            "s1,q1,best tools?,category,1,answer one,[],{},10 | "
            "s2,q2,Rival or Acme?,competitor,0,answer two,[\"https://b.example\"],{\"t\":2},11 | "
            "s3,null,,brand,0,answer three,[],{},12");
  EXPECT_EQ(test::integrity(pool), "ok");
  // Before the migration s3 would have been reported here; clearing its question_id resolves that.
  EXPECT_EQ(test::foreign_key_problems(pool), "");
  // Enforcement is a setting of the connection, not of the file, so a migration that turns it off
  // has to turn it on again before the connection returns to the pool.
  EXPECT_EQ(scalar(pool, "PRAGMA foreign_keys"), "1");

  // From here on a deleted question leaves its answers and their analyses.
  pool.execute("DELETE FROM question_pool WHERE id = 'q1'");
  // SET NULL clears the link, and the copied text still tells what was asked.
  EXPECT_EQ(scalar(pool, "SELECT IFNULL(question_id, 'null') || ',' || question_text FROM answer_snapshots WHERE id = 's1'"),
            "null,best tools?");
  // All four analyses remain, including the two of s1, whose question was just deleted.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM analysis_results"), 4);
}

// With no rows to repair, the same scripts must neither fail nor insert anything, and the result
// must be as sound as that of a database with data.
TEST(Repairs, ANewDatabaseIsUntouchedByTheRepairs) {
  TempDir dir;
  auto pool = open_pool(dir);
  migrate_all(pool);
  EXPECT_EQ(test::integrity(pool), "ok");
  EXPECT_EQ(test::foreign_key_problems(pool), "");
  // The name is joined into the SQL because a table in a FROM clause cannot be a bound parameter.
  for (const char* table : {"automation_tasks", "question_pool", "answer_snapshots", "analysis_results"}) {
    EXPECT_EQ(count(pool, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // No table of this name may remain once the migration is done.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'answer_snapshots_new'"), 0);
}

}  // namespace
}  // namespace veltora::db
