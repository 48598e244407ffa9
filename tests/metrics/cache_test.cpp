// The metrics signature and cache: what makes an entry current, what a hit serves, and how the
// home overview reads cached documents.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "metrics/home_overview.h"
#include "metrics/project_metrics.h"
#include "metrics/run_sets.h"
#include "sample_project.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;
using testing::MetricsDb;
using testing::T;

TEST(MetricsSignature, FollowsWritesOfEveryConnection) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  const std::string before = metrics_signature(db.pool(), p.id);
  EXPECT_EQ(metrics_signature(db.pool(), p.id), before);

  // Another process (a second pool on the same file) stores a verdict.
  auto other = db::DbPool::open(db::PoolOptions::read_write(db.dir() / "corvane.db"));
  other.execute("INSERT INTO analysis_results (id, snapshot_id, created_at) VALUES ('x1', 'k3_2', 1)");
  const std::string after_other = metrics_signature(db.pool(), p.id);
  EXPECT_EQ(after_other, "15:14:" + std::to_string(T(4000)) + ":8:0:0");

  // This pool writes: a newer run, then an answer.
  db.run("d5", p.id, "deepseek", T(5000));
  EXPECT_EQ(metrics_signature(db.pool(), p.id), "15:14:" + std::to_string(T(5000)) + ":9:0:0");
  db.answer("d5_1", "d5", "q1", "best tools?", 0, T(5000));
  EXPECT_EQ(metrics_signature(db.pool(), p.id), "16:14:" + std::to_string(T(5000)) + ":9:0:0");
  other.execute("DELETE FROM analysis_results WHERE id = 'x1'");
  EXPECT_EQ(metrics_signature(db.pool(), p.id), "16:13:" + std::to_string(T(5000)) + ":9:0:0");
}

// The answers are counted in parts over the pool's idle connections: any number of parts gives the
// same signature, also when other callers hold every connection but one.
TEST(MetricsSignature, IsTheSameCountedInOnePartOrSeveral) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  const std::string expected = "15:13:" + std::to_string(T(4000)) + ":8:0:0";
  for (size_t connections : {1u, 2u, 3u, 5u, 8u}) {
    SCOPED_TRACE(connections);
    auto options = db::PoolOptions::read_write(db.dir() / "corvane.db");
    options.max_connections = connections;
    auto pool = db::DbPool::open(options);
    EXPECT_EQ(metrics_signature(pool, p.id), expected);
    pool.close();
  }
  auto options = db::PoolOptions::read_write(db.dir() / "corvane.db");
  auto pool = db::DbPool::open(options);
  std::vector<db::PooledConnection> held;
  for (size_t i = 0; i + 1 < options.max_connections; ++i) held.push_back(pool.acquire());
  EXPECT_EQ(metrics_signature(pool, p.id), expected);
  held.clear();
  pool.close();
}

// After the first count, the signature after a write reads only the rows written since; whatever
// was written, it equals the count over the whole project. Deleting a project whose rows were the
// newest lets their row ids be taken again by new rows: the count after that is a whole one.
TEST(MetricsSignature, CountedSinceTheLastCountEqualsTheWholeCount) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  auto whole = [&] {
    const std::string runs = "(SELECT id FROM probe_runs WHERE project_id = '" + p.id + "')";
    return db.scalar("SELECT COUNT(*) FROM answer_snapshots WHERE run_id IN " + runs) + ":" +
           db.scalar("SELECT COUNT(*) FROM answer_snapshots s JOIN analysis_results a ON a.snapshot_id = s.id "
                     "WHERE s.run_id IN " + runs) + ":" +
           db.scalar("SELECT COALESCE(MAX(created_at), 0) FROM probe_runs WHERE project_id = '" + p.id + "'") + ":" +
           db.scalar("SELECT COUNT(*) FROM probe_runs WHERE project_id = '" + p.id + "'") + ":0:0";
  };
  ASSERT_EQ(metrics_signature(db.pool(), p.id), whole());
  std::string other;
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a verdict for an answer of an older run", [&] { db.verdict("k3_2", {1, 2, "positive"}); }},
      {"an answer in an older run", [&] { db.answer("d3_9", "d3", "q1", "best tools?", 0, T(3002)); }},
      {"its verdict", [&] { db.verdict("d3_9", {0, std::nullopt, "neutral"}); }},
      {"a new run with an analysed answer",
       [&] {
         db.run("d6", p.id, "deepseek", T(6000));
         db.answer("d6_1", "d6", "q1", "best tools?", 0, T(6000));
         db.verdict("d6_1", {1, 1, "positive"});
       }},
      {"another project's rows, the newest of the file",
       [&] {
         other = db.project("other", 3000);
         db.run("o1", other, "kimi", T(7000));
         for (const char* id : {"o1_1", "o1_2", "o1_3"}) {
           db.answer(id, "o1", "", "other?", 0, T(7000));
           db.verdict(id, {1, 1, "positive"});
         }
       }},
      {"that project deleted and its row ids taken again, up to the last one",
       [&] {
         db.pool().execute("DELETE FROM projects WHERE id = ?", other);
         for (const char* id : {"d6_2", "d6_3", "d6_4"}) {
           db.answer(id, "d6", "q1", "best tools?", 1, T(6001));
           db.verdict(id, {0, std::nullopt, "negative"});
         }
       }},
      {"a project deleted and fewer of its row ids taken again",
       [&] {
         other = db.project("other2", 3001);
         db.run("o2", other, "kimi", T(7000));
         for (const char* id : {"o2_1", "o2_2", "o2_3"}) {
           db.answer(id, "o2", "", "other?", 0, T(7000));
           db.verdict(id, {1, 1, "positive"});
         }
         EXPECT_EQ(metrics_signature(db.pool(), p.id), whole());
         db.pool().execute("DELETE FROM projects WHERE id = ?", other);
         db.answer("d6_5", "d6", "q1", "best tools?", 2, T(6002));
         db.verdict("d6_5", {1, 3, "neutral"});
       }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    write();
    EXPECT_EQ(metrics_signature(db.pool(), p.id), whole());
    EXPECT_EQ(get_metrics(db.pool(), p.id), compute_project_metrics(db.pool(), p.id));
  }
}

TEST(MetricsCache, HitServesTheStoredDocumentUntilTheSignatureMoves) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  json first = get_metrics(db.pool(), p.id);
  EXPECT_EQ(first["calibrations"], json::array());
  EXPECT_EQ(get_metrics(db.pool(), p.id), first);

  // A calibration run is read by the document: it moves the signature and shows at once.
  db.pool().execute(
      "INSERT INTO calibration_runs (id, project_id, provider, question_count, agree_count, agreement_pct, created_at) "
      "VALUES ('c1', ?, 'kimi', 8, 6, 75.0, 1)",
      p.id);
  EXPECT_EQ(metrics_signature(db.pool(), p.id), "15:13:" + std::to_string(T(4000)) + ":8:1:1");
  json second = get_metrics(db.pool(), p.id);
  ASSERT_EQ(second["calibrations"].size(), 1u);
  EXPECT_EQ(second["calibrations"][0], json::parse(R"({"id":"c1","provider":"kimi","questionCount":8,"agreeCount":6,
      "agreementPct":75.0,"createdAt":1})"));
  EXPECT_EQ(second["score"], first["score"]);

  // A new verdict moves it too.
  db.verdict("k3_2", {1, 2, "positive"});
  json third = get_metrics(db.pool(), p.id);
  EXPECT_EQ(third["score"]["samples"], 10);
  EXPECT_EQ(third["calibrations"], second["calibrations"]);
}

TEST(MetricsCache, FirstCallStoresItsDocumentUnderTheCurrentSignature) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  ASSERT_FALSE(metrics_cache().holds(p.id));
  auto text = get_metrics_text(db.pool(), p.id);
  ASSERT_NE(text, nullptr);
  MetricsCache::Document stored = metrics_cache().lookup(p.id, metrics_signature(db.pool(), p.id));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->dump(), *text);
  EXPECT_EQ(*stored, compute_project_metrics(db.pool(), p.id));

  // A write after it moves the signature away from the stored one.
  db.verdict("k3_2", {1, 2, "positive"});
  EXPECT_EQ(metrics_cache().lookup(p.id, metrics_signature(db.pool(), p.id)), nullptr);
  EXPECT_EQ(get_metrics(db.pool(), p.id)["score"]["samples"], 10);
}

// The first document of a project counts its signature as it reads the answers: the signature it is
// stored under is the one a later call counts, whatever the project holds.
TEST(MetricsCache, TheFirstDocumentIsStoredUnderTheSignatureOfItsData) {
  const std::pair<const char*, std::function<std::string(MetricsDb&)>> projects[] = {
      {"no run", [](MetricsDb& db) { return db.project("none"); }},
      {"a run without answers",
       [](MetricsDb& db) {
         std::string id = db.project("quiet");
         db.run("r1", id, "kimi", T(10));
         return id;
       }},
      {"the sample project, with answers waiting for verdicts",
       [](MetricsDb& db) { return testing::build_sample_project(db).id; }},
      {"an answer with two verdicts",
       [](MetricsDb& db) {
         std::string id = testing::build_sample_project(db).id;
         db.verdict("d2_1", {0, std::nullopt, "negative"});
         return id;
       }},
  };
  for (const auto& [name, build] : projects) {
    SCOPED_TRACE(name);
    MetricsDb db;
    const std::string id = build(db);
    ASSERT_FALSE(metrics_cache().holds(id));
    json first = get_metrics(db.pool(), id);
    // Counted on connections of their own: the first document's pool may remember its count.
    auto other = db::DbPool::open(db::PoolOptions::read_write(db.dir() / "corvane.db"));
    MetricsCache::Document stored = metrics_cache().lookup(id, metrics_signature(other, id));
    other.close();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, first);
    EXPECT_EQ(first, compute_project_metrics(db.pool(), id));
  }
}

// However few connections the pool has, the first document and a recomputed one are computed, and
// are the documents computed afresh.
TEST(MetricsCache, EveryPoolSizeComputesTheDocument) {
  for (size_t connections : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(connections);
    MetricsDb db;
    auto p = testing::build_sample_project(db);
    auto options = db::PoolOptions::read_write(db.dir() / "corvane.db");
    options.max_connections = connections;
    options.acquire_timeout = std::chrono::milliseconds(120'000);
    auto pool = db::DbPool::open(options);
    EXPECT_EQ(get_metrics(pool, p.id), compute_project_metrics(pool, p.id));
    db.verdict("k3_2", {1, 2, "positive"});
    EXPECT_EQ(get_metrics(pool, p.id), compute_project_metrics(pool, p.id));
    pool.close();
  }
}

// A recomputed document reads again only the runs whose verdict count moved and keeps the others'
// counts: after every kind of write it is the document computed afresh.
TEST(MetricsCache, ARecomputedDocumentIsTheFreshOneAfterEachWrite) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  ASSERT_EQ(get_metrics(db.pool(), p.id), compute_project_metrics(db.pool(), p.id));
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"the last verdict of an incomplete run", [&] { db.verdict("k3_2", {1, 2, "positive"}); }},
      {"an answer and its verdict in an old complete run",
       [&] {
         db.answer("d1_2", "d1", "q2", "Acme \"price\"?", 1, T(-86399), R"(["https://www.a.example/z"])");
         db.verdict("d1_2", {0, std::nullopt, "negative", R"({"aspects":{"价格":"负面"}})"});
       }},
      {"an answer without a verdict", [&] { db.answer("w1_3", "w1", "q1", "best tools?", 2, T(1802)); }},
      {"its verdict", [&] { db.verdict("w1_3", {1, 1, "positive"}); }},
      {"a new run with answers and verdicts",
       [&] {
         db.run("z1", p.id, "zhipu", T(6000));
         db.answer("z1_1", "z1", "q1", "best tools?", 0, T(6000), R"(["https://z.example/1","https://b.example/y"])");
         db.verdict("z1_1", {1, 3, "neutral"});
         db.answer("z1_2", "z1", "q2", "Acme \"price\"?", 0, T(172800 + 6000));
         db.verdict("z1_2", {0, std::nullopt, "positive"});
       }},
      {"a second verdict of one answer", [&] { db.verdict("z1_1", {0, std::nullopt, "negative"}); }},
  };
  for (const auto& [write, apply] : writes) {
    SCOPED_TRACE(write);
    apply();
    EXPECT_EQ(get_metrics(db.pool(), p.id), compute_project_metrics(db.pool(), p.id));
  }
}

TEST(MetricsCache, LookupNeedsTheSameSignature) {
  MetricsCache cache;
  EXPECT_EQ(cache.lookup("p", "1:1:1"), nullptr);
  EXPECT_FALSE(cache.holds("p"));
  auto doc = std::make_shared<const json>(json{{"a", 1}});
  cache.store("p", "1:1:1", doc);
  EXPECT_TRUE(cache.holds("p"));
  EXPECT_EQ(cache.lookup("p", "1:1:1"), doc);
  EXPECT_EQ(cache.lookup("p", "1:1:2"), nullptr);
  EXPECT_EQ(cache.lookup("q", "1:1:1"), nullptr);
  cache.store("p", "1:1:2", std::make_shared<const json>(json{{"a", 2}}));
  EXPECT_EQ(*cache.lookup("p", "1:1:2"), (json{{"a", 2}}));
  EXPECT_TRUE(cache.usable());
}

#ifdef VELTORA_TEST_HOOKS
// Two callers ask for one project's document while the first one's computation is held on a latch:
// the second waits for it and takes its document when that is current for the call, so the
// document is computed once; a write before the second call makes it compute its own.
class OneComputationAtATime {
 public:
  explicit OneComputationAtATime(std::string project_id) : project_id_(std::move(project_id)) {
    test_hooks::set_metrics_computation_hooks(
        [this](const std::string& id) {
          if (id != project_id_) return;
          std::unique_lock lock(mutex_);
          const bool first = ++computations_ == 1;
          changed_.notify_all();
          if (first) changed_.wait(lock, [&] { return released_; });
        },
        [this](const std::string& id) {
          if (id != project_id_) return;
          std::lock_guard lock(mutex_);
          ++waiting_;
          changed_.notify_all();
        });
  }
  ~OneComputationAtATime() {
    release();
    test_hooks::set_metrics_computation_hooks(nullptr, nullptr);
  }

  // Generous deadlines: they only bound a failing run.
  bool await_computations(int n) { return await([&] { return computations_ >= n; }); }
  bool await_waiting() { return await([&] { return waiting_ >= 1; }); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int computations() {
    std::lock_guard lock(mutex_);
    return computations_;
  }

 private:
  template <typename Pred>
  bool await(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), pred);
  }

  std::string project_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int computations_ = 0;
  int waiting_ = 0;
  bool released_ = false;
};

TEST(MetricsCache, ACallerWaitsForTheComputationUnderWay) {
  struct Case {
    const char* name;
    bool first_is_refresh;  // the start-up's background refresh, else a page's call
    bool second_is_refresh;
    bool stale_entry;  // a document of older data is stored
    bool write_before_second;
    int computations;
  };
  const Case cases[] = {
      {"first open, page and page", false, false, false, false, 1},
      {"first open, start-up refresh and page", true, false, false, false, 1},
      {"first open, page and the home page's refresh", false, true, false, false, 1},
      {"new verdict, page and page", false, false, true, false, 1},
      {"new verdict, refresh and page", true, false, true, false, 1},
      {"another verdict before the second call", false, false, true, true, 2},
      {"another verdict before the refresh", false, true, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsDb db;
    auto p = testing::build_sample_project(db);
    if (c.stale_entry) {
      get_metrics(db.pool(), p.id);
      db.verdict("k3_2", {1, 2, "positive"});
    }
    OneComputationAtATime gate(p.id);
    std::shared_ptr<const std::string> first_text, second_text;
    std::thread first;
    if (c.first_is_refresh) {
      spawn_metrics_refresh(db.pool(), p.id);
    } else {
      first = std::thread([&] { first_text = get_metrics_text(db.pool(), p.id); });
    }
    ASSERT_TRUE(gate.await_computations(1));
    if (c.write_before_second) db.verdict("d3_2", {1, 1, "negative"});
    std::thread second([&] {
      if (c.second_is_refresh) {
        refresh_metrics_cache(db.pool(), p.id);  // the body of spawn_metrics_refresh
      } else {
        second_text = get_metrics_text(db.pool(), p.id);
      }
    });
    const bool waited = gate.await_waiting();
    gate.release();
    second.join();
    if (first.joinable()) first.join();
    ASSERT_TRUE(waited);

    EXPECT_EQ(gate.computations(), c.computations);
    if (c.second_is_refresh) second_text = get_metrics_text(db.pool(), p.id);
    ASSERT_NE(second_text, nullptr);
    EXPECT_EQ(*second_text, compute_project_metrics(db.pool(), p.id).dump());
    if (first_text && c.computations == 1) {
      EXPECT_EQ(first_text, second_text);  // the same stored text
    }
    EXPECT_EQ(get_metrics_text(db.pool(), p.id), second_text);
    EXPECT_EQ(gate.computations(), c.computations);
  }
}
#endif

json overview_of(db::DbPool& pool, const std::string& project_id) {
  json overview = build_home_overview(pool);
  for (const auto& project : overview["projects"]) {
    if (project["id"] == project_id) return project;
  }
  return nullptr;
}

TEST(HomeOverview, ReadsTheHeadlineOfACurrentCachedDocument) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  const std::string signature = metrics_signature(db.pool(), p.id);
  auto store = [&](json document) { metrics_cache().store(p.id, signature, std::make_shared<const json>(document)); };

  store(json::parse(R"({"score":{"overall":41.5,"samples":40,"byProvider":[
      {"provider":"ark","score":60.0,"mentionRate":0.5,"samples":30},
      {"provider":"kimi","mentionRate":0.25,"samples":10,"extra":1}]},
      "previousScore":{"overall":12.0,"samples":0,"byProvider":[]}})"));
  json cached = overview_of(db.pool(), p.id);
  EXPECT_EQ(cached["score"], 41.5);
  EXPECT_EQ(cached["samples"], 40);
  EXPECT_EQ(cached["previousScore"], nullptr);  // no previous samples
  EXPECT_EQ(cached["mentionRate"], 0.438);       // 0.4375 rounded half away from zero
  EXPECT_EQ(cached["providers"], json::parse(R"([{"provider":"ark","score":60.0,"mentionRate":0.5,"samples":30},
      {"provider":"kimi","score":null,"mentionRate":0.25,"samples":10}])"));

  store(json::parse(R"({"score":{"overall":0,"samples":0,"byProvider":[]}})"));
  cached = overview_of(db.pool(), p.id);
  EXPECT_EQ(cached["mentionRate"], nullptr);
  EXPECT_EQ(cached["score"], nullptr);
  EXPECT_EQ(cached["providers"], json::array());

  // An unusable document counts as a miss: the figures come from the run sets.
  store(json::parse(R"({"score":{"overall":1,"samples":"9","byProvider":[]}})"));
  EXPECT_EQ(overview_of(db.pool(), p.id)["score"], 57.8);
}

// A refresh queued just before the process leaves may read the figures' SQL texts while static
// destructors run. The child holds every connection, so its refresh waits in the pool; a handler
// registered before those texts were built runs after they would be destroyed, and only then lets the
// refresh go on.
constexpr const char* kExitChildDb = "VELTORA_REFRESH_AT_EXIT_DB";
constexpr const char* kExitChildProject = "VELTORA_REFRESH_AT_EXIT_PROJECT";
std::optional<db::DbPool> g_exit_pool;
std::vector<db::PooledConnection> g_exit_held;

void let_the_refresh_finish() {
  g_exit_held.clear();
  const std::string project_id = std::getenv(kExitChildProject);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!metrics_cache().holds(project_id)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the refresh did not store the figures\n");
      std::_Exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(MetricsRefreshAtExitChild, QueuesARefreshAndLeaves) {
  const char* path = std::getenv(kExitChildDb);
  if (!path) GTEST_SKIP() << "only run as the child of MetricsRefreshAtExit.FinishesAfterStaticDestructors";
  ASSERT_EQ(std::atexit(let_the_refresh_finish), 0);
  (void)run_set_with(RunSet::Latest);
  (void)run_set_with(RunSet::Previous);
  auto options = db::PoolOptions::read_write(path);
  options.acquire_timeout = std::chrono::minutes(10);
  g_exit_pool.emplace(db::DbPool::open(options));
  for (std::size_t i = 0; i < options.max_connections; ++i) g_exit_held.push_back(g_exit_pool->acquire());
  spawn_metrics_refresh(*g_exit_pool, std::getenv(kExitChildProject));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (g_exit_pool->stats().waiting == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the refresh never asked for a connection";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(MetricsRefreshAtExit, FinishesAfterStaticDestructors) {
  MetricsDb db;
  auto p = testing::build_sample_project(db);
  veltora::testing::ScopedEnv child_db(kExitChildDb, (db.dir() / "corvane.db").string());
  veltora::testing::ScopedEnv child_project(kExitChildProject, p.id);
  std::string filter = "--gtest_filter=MetricsRefreshAtExitChild.QueuesARefreshAndLeaves";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltora::metrics
