// export_report through a real bridge on 127.0.0.1, over a database made by the program's own
// start-up, with the fake platform as the parser model; and the section commentaries' cache.

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "commands/groups.h"
#include "core/unicode.h"
#include "database/startup.h"
#include "fakes/fake_ai_platform.h"
#include "process/events.h"
#include "process/runtime.h"
#include "reports/ai_sections.h"
#include "reports/generate.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "scheduler/scheduler.h"
#include "shell/bridge_server.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

using nlohmann::json;
using veltora::testing::FakeAiPlatform;
namespace fake_ai = veltora::testing::fake_ai;

// parser() stores the fake's "/deepseek/v1" as base URL and the client appends the rest, so
// handlers registered here see every commentary request.
constexpr const char* kParserPath = "/deepseek/v1/chat/completions";

// Counts units, not bytes, so a multi-byte character stays whole: repeat("好", 45) is 45 characters
// in 135 bytes of UTF-8. The commentary length threshold is tested in characters.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Reads in binary so the page is compared as written. A file that cannot be opened gives an empty
// string rather than an error, so a check that some text is absent needs another beside it that
// some text is present.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The master key is cached outside the fixture, so it is dropped before start-up; otherwise a key
// from an earlier test's directory could be used with this one's database. A failure throws,
// because a function that returns a value cannot use ASSERT, and GoogleTest reports the exception
// as a failed test.
db::DatabaseState start_database(const std::filesystem::path& data_dir) {
  auth::forget_cached_master_key();
  auth::set_master_key_creation(true);
  std::filesystem::create_directories(data_dir);
  auto db = db::init_database(data_dir, scheduler::new_scheduler_object);
  if (!db) throw std::runtime_error("database start-up failed");
  return std::move(*db);
}

// Holds the parser model's answers until the test opens it (or two minutes pass, should it never).
class ModelGate : public std::enable_shared_from_this<ModelGate> {
 public:
  // The handler owns a shared_ptr to the gate, so a request still waiting after the test body has
  // returned does not touch a destroyed mutex. The gate must therefore be created with
  // make_shared.
  auto answer(std::string text) {
    return [self = shared_from_this(), text = std::move(text)](const veltora::testing::RecordedRequest&) {
      std::unique_lock lock(self->mutex_);
      // Waiting releases the mutex, so several requests can be held at once. The predicate covers
      // spurious wake-ups and a gate opened before the request arrived, in which case the reply
      // goes out at once.
      self->cv_.wait_for(lock, std::chrono::minutes(2), [&] { return self->open_; });
      return fake_ai::reply(200, fake_ai::chat_body(text));
    };
  }
  // The flag is set under the mutex so that a waiter between its check and its sleep cannot miss
  // the change. All waiters are woken, since one gate may hold several requests, and it stays open
  // for later ones.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  // Guards open_, which the test thread writes and the fake's request handlers read.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Commands go by HTTP through the bridge to the router and on to the handlers, which share db_'s
// pool with the test. The helpers can therefore insert rows and read the cache directly, without a
// command of their own.
class ExportReportTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: the directory, then the environment, then the
  // database. Start-up has to run with the overrides already in place, so that data directory,
  // keyring service and key file all belong to this test and not to the user's session.
  ExportReportTest()
      : xdg_("XDG_DATA_HOME", (dir_.path() / "xdg").string()),
        no_bus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
        no_runtime_("XDG_RUNTIME_DIR", std::nullopt),
        service_("VLTR_KEYRING_SERVICE", "veltora-reports-test"),
        key_file_("VLTR_LEGACY_KEY_FILE", (dir_.path() / "master.key").string()),
        db_(start_database(dir_.path() / "xdg" / "veltora")) {
    state_ = std::make_shared<AppState>(AppState{db_.pool, scheduler::built_scheduler(db_.scheduler)});
    // Only the metrics group is registered, so a test can call only commands of that group, such
    // as export_report and list_report_jobs.
    router_ = std::make_unique<CommandRouter>(std::vector<std::span<const CommandEntry>>{metrics_commands()}, state_,
                                              spawn_detached);
    BridgeOptions options;
    // The route captures this and the hub is passed as a plain pointer, so both router_ and hub_
    // must outlive the server. They are declared before it for that reason, and the router exists
    // before the server starts.
    options.route = [this](CommandCall& call) { return router_->route(call); };
    options.events = &hub_;
    server_ = std::make_unique<BridgeServer>(std::move(options));
    server_->start();
    // Brand and project name differ on purpose: the report's file name is expected to carry
    // "Acme". Aliases and competitors are empty JSON arrays.
    db_.pool.execute(
        "INSERT INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
        "VALUES ('p1', '项目一', 'Acme', '[]', '[]', 1, 1)");
  }
  // The limits live outside the fixture, so they are set to 30 and 40 seconds again here; a test
  // that shortened or stretched them would otherwise affect the next. The server stops while the
  // router, state and database it calls into still exist.
  ~ExportReportTest() override {
    test_hooks::set_report_limits(std::chrono::milliseconds(30000), std::chrono::milliseconds(40000));
    fake_.reset();
    server_->stop();
    auth::forget_cached_master_key();
  }

  // Until this is called no model key exists and sections fall back to their rule texts. The key
  // is stored with spaces around it so that a test can see them removed from the Authorization
  // header.
  void parser() {
    db_.pool.execute(
        "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, ?, '', ?, 1)",
        "deepseek", auth::encrypt_secret(auth::master_key_for_saving(), "  sk-p  "), fake_.url("/deepseek/v1"));
  }

  // One finished run of `provider` with one analysed answer citing `url` (none when empty).
  void probe(const std::string& provider, int64_t at, const std::string& url = "") {
    // One serial links the three rows: the first call makes run1, a1 and v1. The shared time and
    // the extra row change the project's figures, and with them the cache fingerprint.
    const std::string n = std::to_string(++serial_);
    db_.pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) "
                     "VALUES (?, 'p1', ?, 'm', 'done', ?)",
                     "run" + n, provider, at);
    // Citations are stored as JSON text: "[]" without a URL, or an array holding that one URL.
    db_.pool.execute(
        "INSERT INTO answer_snapshots (id, run_id, question_text, question_type, sample_index, content, citations, "
        "created_at) VALUES (?, ?, '问', 'brand', 0, '回答 Acme', ?, ?)",
        "a" + n, "run" + n, url.empty() ? json::array().dump() : json::array({url}).dump(), at);
    db_.pool.execute(
        "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, sentiment, details_json, created_at) "
        "VALUES (?, ?, 1, 'positive', '{}', ?)",
        "v" + n, "a" + n, at);
  }

  // Blocks until the command has finished. Without any response it returns status 0 and null, so
  // the caller's status check fails instead of a null result being dereferenced. A body that is
  // not JSON throws.
  std::pair<int, json> call(const json& args, const std::string& command = "export_report") {
    httplib::Client client("127.0.0.1", server_->port());
    // Longer than the fixture's usual 40-second report limit, so that the client does not give up
    // before the report does.
    client.set_read_timeout(60, 0);
    auto res = client.Post("/ipc/" + command, {{"X-Veltora-Token", server_->token()}}, args.dump(),
                           "application/json");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body)};
  }

  // A successful export answers with the file's path as a JSON string. On failure the test is
  // marked failed but goes on with an empty path, which read_all turns into empty text.
  std::filesystem::path exported(const json& args) {
    auto [status, body] = call(args);
    EXPECT_EQ(status, 200) << body;
    return body.is_string() ? std::filesystem::path(body.get<std::string>()) : std::filesystem::path();
  }

  // Cache entries share the settings table with other values and are told apart by their key
  // prefix. COUNT yields one row even when nothing matches, so the step needs no check.
  int64_t cached_entries() {
    auto conn = db_.pool.acquire();
    auto st = conn->prepare("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'ai_report:%'");
    st.step();
    return st.int64(0);
  }

  // Returns nullopt for a missing row, which keeps it distinct from a stored empty value.
  std::optional<std::string> setting(const std::string& key) {
    auto conn = db_.pool.acquire();
    auto st = conn->prepare("SELECT value FROM app_settings WHERE key = ?");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.text(0);
  }

  // Mirrors the data directory given to start_database; an export is expected to place its file
  // directly in this folder.
  std::filesystem::path reports() const { return dir_.path() / "xdg" / "veltora" / "reports"; }

  // Declaration order matters both ways: later members are built from earlier ones and destroyed
  // before them. The temporary directory therefore goes last, after the database inside it has
  // been closed.
  veltora::testing::TempDir dir_;
  veltora::testing::ScopedEnv xdg_, no_bus_, no_runtime_, service_, key_file_;
  db::DatabaseState db_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandRouter> router_;
  EventHub hub_;
  std::unique_ptr<BridgeServer> server_;
  FakeAiPlatform fake_;
  // Starts at zero in each test, as GoogleTest builds a new fixture for every one.
  int serial_ = 0;
};

// With no probes and no parser key, both page forms must still be written, using the no-data text
// and the rule conclusions.
TEST_F(ExportReportTest, WritesFullOrBriefPageWithRuleTexts) {
  // Eight digits of date, six of time, and an optional counter for exports within the same second:
  // both report-Acme-20250330-081000.html and report-Acme-20250330-081000-1.html match.
  const std::regex name(R"(report-Acme-\d{8}-\d{6}(-\d+)?\.html)");
  // A missing, null or false brief all mean the full report; only true selects the brief one.
  const struct {
    json args;
    const char* title;
  } cases[] = {
      {{{"projectId", "p1"}}, "GEO 诊断报告"},
      {{{"projectId", "p1"}, {"brief", nullptr}}, "GEO 诊断报告"},
      {{{"projectId", "p1"}, {"brief", false}}, "GEO 诊断报告"},
      {{{"projectId", "p1"}, {"brief", true}}, "GEO 可见性简报"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = exported(c.args);
    EXPECT_EQ(path.parent_path(), reports()) << c.args;
    EXPECT_TRUE(std::regex_match(path.filename().string(), name)) << path;
    const std::string page = read_all(path);
    EXPECT_NE(page.find(c.title), std::string::npos) << c.args;
    EXPECT_NE(page.find("还没有探测数据"), std::string::npos) << c.args;
    EXPECT_NE(page.find("规则结论"), std::string::npos) << c.args;
  }
  // Same-second exports each keep their own file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reports()), std::filesystem::directory_iterator()), 4);
  // parser() was not called, so no section may have tried the model.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ExportReportTest, CommentariesRunTogetherAndAreCachedPerFingerprint) {
  parser();
  probe("deepseek", 1000);
  // The fake answers only once all four commentary requests are in flight.
  fake_.on(kParserPath, [this](const veltora::testing::RecordedRequest&) {
    // If the sections ran one after another, the first would wait the full ten seconds and get
    // "太慢". Two characters are too short to be accepted, so the cache count and the text checks
    // below would fail as well.
    const bool together = fake_.wait_for_requests(4, std::chrono::seconds(10));
    return fake_ai::reply(200, fake_ai::chat_body(together ? repeat("好", 45) : "太慢"));
  });
  const std::string first = read_all(exported({{"projectId", "p1"}}));
  EXPECT_EQ(fake_.requests_to(kParserPath).size(), 4u);
  EXPECT_EQ(cached_entries(), 4);
  EXPECT_NE(first.find(repeat("好", 45)), std::string::npos);
  EXPECT_NE(first.find("解析模型生成"), std::string::npos);
  const json body = fake_.requests_to(kParserPath).front().body_json();
  EXPECT_EQ(body["temperature"], 0.4);
  EXPECT_EQ(body["max_tokens"], 600);

  fake_.reset();
  // The brief form reuses the entries written by the full one, so the cache depends on the figures
  // and not on the form of the page. The reset before it cleared the recorded requests, so
  // anything seen now would be new.
  exported({{"projectId", "p1"}, {"brief", true}});
  EXPECT_TRUE(fake_.requests_to(kParserPath).empty());  // unchanged figures: served from the cache

  // A second run changes the figures and so the fingerprint. All four sections are asked again,
  // and their entries are added beside the old ones: 4 + 4 = 8.
  probe("deepseek", 2000);
  fake_.on(kParserPath, [](const veltora::testing::RecordedRequest&) {
    return fake_ai::reply(200, fake_ai::chat_body(repeat("新", 45)));
  });
  exported({{"projectId", "p1"}});
  EXPECT_EQ(fake_.requests_to(kParserPath).size(), 4u);
  EXPECT_EQ(cached_entries(), 8);
}

TEST_F(ExportReportTest, HangingModelFallsBackToRulesWithinTheLimits) {
  parser();
  probe("deepseek", 1000, "https://baike.baidu.com/item/acme");
  // Both limits are far below the gate's two minutes, so the export can only succeed in time by
  // giving up on the model.
  test_hooks::set_report_limits(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  // The model answers only once the report is out (or after minutes, should the limits fail), so
  // the report is shown to need none of its answers, however slow the machine.
  auto gate = std::make_shared<ModelGate>();
  // 45 characters would be long enough to be accepted, so if this text is missing from the page,
  // its lateness is the reason and not its length.
  fake_.on(kParserPath, gate->answer(repeat("迟", 45)));
  const std::string page = read_all(exported({{"projectId", "p1"}}));
  EXPECT_EQ(page.find(repeat("迟", 45)), std::string::npos);
  EXPECT_NE(page.find("规则结论"), std::string::npos);
  EXPECT_EQ(page.find("解析模型生成"), std::string::npos);  // the late analysis leaves no note
  EXPECT_EQ(cached_entries(), 0);
  gate->open();
  // An answer that arrives after the report was given up must not be cached either. The pause
  // gives such a write time to happen before the second count.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the abandoned calls get their late answers
  EXPECT_EQ(cached_entries(), 0);
}

// A page reloaded while a report is written finds it by its task id: running, then done with its file.
TEST_F(ExportReportTest, ListsAReportWhileItIsWrittenAndAfterwardsWithItsFile) {
  parser();
  probe("deepseek", 1000);
  auto gate = std::make_shared<ModelGate>();
  fake_.on(kParserPath, gate->answer(repeat("好", 45)));
  const auto jobs = [this] {
    auto [status, body] = call(json::object(), "list_report_jobs");
    EXPECT_EQ(status, 200) << body;
    return body;
  };
  // Returns null when the task is not listed, so "not there" can be tested like any other value.
  const auto job_of = [&](const std::string& task) {
    for (const json& j : jobs()) {
      if (j["taskId"] == task) return j;
    }
    return json();
  };
  EXPECT_TRUE(job_of("r1").is_null());

  // The call blocks until the report is written, and the model is held by the gate, so it needs
  // its own thread while this one looks at the list.
  auto exporting = std::async(std::launch::async, [this] { return call({{"projectId", "p1"}, {"brief", true}, {"taskId", "r1"}}); });
  // A request at the model proves that the export has started and is now held. Asking for the list
  // earlier could find no job yet.
  ASSERT_TRUE(fake_.wait_for_requests(1, std::chrono::seconds(30)));
  const json running = job_of("r1");
  EXPECT_EQ(running["status"], "running") << running;
  EXPECT_EQ(running["projectId"], "p1");
  EXPECT_EQ(running["brief"], true);
  EXPECT_EQ(running["path"], "");
  gate->open();
  // The bridge answers only after the export has ended, so the list read next must already show
  // the job as done.
  auto [status, path] = exporting.get();
  ASSERT_EQ(status, 200) << path;
  const json done = job_of("r1");
  EXPECT_EQ(done["status"], "done") << done;
  EXPECT_EQ(done["path"], path);
  EXPECT_EQ(done["error"], "");
  EXPECT_TRUE(std::filesystem::exists(path.get<std::string>()));

  // An export without a task id is not listed; one that fails is listed with its error.
  exported({{"projectId", "p1"}});
  EXPECT_EQ(jobs().size(), 1u);
  // Replacing the folder with a regular file of the same name makes writing a report there
  // impossible. The temporary stream closes at the end of its statement, before the export starts.
  std::filesystem::remove_all(reports());
  std::ofstream(reports()) << "not a folder";
  auto [failed_status, failure] = call({{"projectId", "p1"}, {"taskId", "r2"}});
  EXPECT_NE(failed_status, 200);
  const json failed = job_of("r2");
  EXPECT_EQ(failed["status"], "failed") << failed;
  // The list keeps the same error that the caller received, so a reloaded page can show it too.
  EXPECT_EQ(failed["error"], failure);
  EXPECT_EQ(failed["brief"], false);
}

// Reports are written two at a time: a third waits, listed as waiting, and is written once a turn is
// free. The model holds the first two (their limits are longer than the test needs).
TEST_F(ExportReportTest, AThirdReportWaitsItsTurnAndIsListedAsWaiting) {
  parser();
  probe("deepseek", 1000);
  // The limits exceed the gate's own two minutes, so neither of the first two reports can fall
  // back to rule texts and free its turn while the third is being checked.
  test_hooks::set_report_limits(std::chrono::minutes(3), std::chrono::minutes(3));
  auto gate = std::make_shared<ModelGate>();
  fake_.on(kParserPath, gate->answer(repeat("好", 45)));
  // Maps task id to status, so the comparisons do not depend on the order in which jobs are
  // listed.
  const auto statuses = [this] {
    auto [status, body] = call(json::object(), "list_report_jobs");
    EXPECT_EQ(status, 200) << body;
    std::map<std::string, std::string> out;
    for (const json& j : body) out[j["taskId"].get<std::string>()] = j["status"].get<std::string>();
    return out;
  };
  std::vector<std::future<std::pair<int, json>>> exporting;
  const std::pair<std::string, std::string> asked[] = {{"r1", "running"}, {"r2", "running"}, {"r3", "waiting"}};
  for (const auto& [task, listed] : asked) {
    exporting.push_back(std::async(std::launch::async, [this, task] { return call({{"projectId", "p1"}, {"taskId", task}}); }));
    // One after the other, so the order of their turns is known.
    ASSERT_TRUE(veltora::testing::eventually([&] { return statuses()[task] == listed; })) << task;
  }
  // Compares all three at once: r1 and r2 must still be running after r3 has joined the queue.
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"r1", "running"}, {"r2", "running"}, {"r3", "waiting"}}));
  gate->open();
  for (auto& e : exporting) EXPECT_EQ(e.get().first, 200);
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"r1", "done"}, {"r2", "done"}, {"r3", "done"}}));
}

// Calls ai_report_section directly, without the bridge, so that stored entries and model answers
// can be set exactly.
TEST_F(ExportReportTest, SectionCacheCases) {
  const json metrics = json::object();
  const std::string fp = "00112233aabbccdd";
  // The key joins project, section kind and fingerprint. A row placed under it by hand is found
  // only if the code builds the same string.
  const std::string key = "ai_report:p1:overview:" + fp;
  // No key at all: the rule text, no request.
  EXPECT_EQ(ai_report_section(db_.pool, "p1", "Acme", "overview", fp, metrics).source, "rule");
  EXPECT_TRUE(fake_.requests().empty());

  // A usable entry is served with every key deleted.
  db_.pool.execute("INSERT INTO app_settings (key, value) VALUES (?, ?)", key,
                   R"({"at":1,"provider":"qwen","text":" 缓存段落 "})");
  // The stored text comes back with its outer spaces: trimming is applied to a model's answer
  // before storing, not to a cache hit.
  const ReportNote hit = ai_report_section(db_.pool, "p1", "Acme", "overview", fp, metrics);
  EXPECT_EQ(hit.text, " 缓存段落 ");
  EXPECT_EQ(hit.source, "llm");

  parser();
  // Each stored value is an unusable entry: blank text, no JSON at all, and a text that is not a
  // string. All three lead to a new request. An answer needs more than 40 characters after
  // trimming: 41 are used and cached, while exactly 40 give the rule text and leave the old row as
  // it was.
  const struct {
    const char* stored;
    std::string answer;
    const char* source;
  } cases[] = {
      {R"({"text":"   "})", "\n\n" + repeat("段", 41) + "\n", "llm"},
      {"not json", repeat("文", 41), "llm"},
      {R"({"text":7})", repeat("字", 40), "rule"},
  };
  for (const auto& c : cases) {
    db_.pool.execute("UPDATE app_settings SET value = ? WHERE key = ?", c.stored, key);
    fake_.enqueue(kParserPath, fake_ai::reply(200, fake_ai::chat_body(c.answer)));
    const ReportNote note = ai_report_section(db_.pool, "p1", "Acme", "overview", fp, metrics);
    EXPECT_EQ(note.source, c.source) << c.stored;
    // Parsing without exceptions gives a discarded value for "not json" instead of throwing. The
    // entry is looked into only where a new one should have been written.
    const json entry = json::parse(setting(key).value_or("null"), nullptr, false);
    if (std::string(c.source) == "llm") {
      EXPECT_EQ(note.text, std::string(trim_ws(c.answer)));
      EXPECT_EQ(entry["text"], note.text);
      EXPECT_EQ(entry["provider"], "deepseek");
    } else {
      EXPECT_EQ(note.text, "还没有探测数据——先到看板点「立即探测」，跑完一轮就能看到品牌可见性总分和五项核心指标。");
      EXPECT_EQ(setting(key), c.stored);  // nothing cached
    }
  }
  const auto requests = fake_.requests_to(kParserPath);
  // One request per case; neither the call without a key nor the cache hit added any.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-p");

  // Any other kind: label "综合", material "{}", empty rule text, the model's paragraph used.
  fake_.enqueue(kParserPath, fake_ai::reply(200, fake_ai::chat_body(repeat("综", 41))));
  const ReportNote other = ai_report_section(db_.pool, "p1", "Acme", "summary", fp, metrics);
  EXPECT_EQ(other.text, repeat("综", 41));
  const std::string prompt = fake_.requests_to(kParserPath).back().body_json()["messages"].back()["content"];
  EXPECT_EQ(prompt, report_section_prompt("Acme", "summary", "{}", ""));
  // Checks the wording apart from the prompt builder, which the line above uses on both sides.
  // With empty facts, only a blank line stands between the data and the instruction.
  EXPECT_NE(prompt.find("以下是「综合」的结构化探测数据（JSON）：\n{}\n\n请用"), std::string::npos);
}

// The material becomes part of the prompt, so it is compared as exact text: keys sorted, known
// fields only, and null where a value is missing.
TEST(SectionMaterial, KeysInByteOrderAndLenientReading) {
  // The input is uneven on purpose: an unknown field, a provider row that is just 7, and a
  // previous byProvider that is an object instead of an array.
  const json metrics = json::parse(R"({"score":{"overall":72.0,"samples":3,"byProvider":[{"provider":"qwen",
    "score":72.0,"extra":1,"mentionRate":0.5},7]},"previousScore":{"byProvider":{}},
    "sentimentDist":{"positive":2,"negative":1},"byDay":[{"date":"2026-01-01","provider":"qwen","mentionRate":0.25,
    "samples":4,"avgRank":2}]})");
  // What the row 7 turns into: it is kept, with every field null, rather than dropped.
  const std::string nulls = R"({"avgRank":null,"firstRate":null,"mentionRate":null,"provider":null,"samples":null,"score":null,"top3Rate":null})";
  // Missing values become null, as previousOverall and neutral do, while lists that are missing or
  // of the wrong type become []. In the trend, avgRank is left out, and the single provider's 0.25
  // is also the day's overall rate.
  const std::pair<const char*, std::string> cases[] = {
      {"overview",
       R"({"byProvider":[{"avgRank":null,"firstRate":null,"mentionRate":0.5,"provider":"qwen","samples":null,"score":72.0,"top3Rate":null},)" +
           nulls + R"(],"overall":72.0,"previousOverall":null,"samples":3})"},
      {"platform", R"({"current":[{"avgRank":null,"firstRate":null,"mentionRate":0.5,"provider":"qwen","samples":null,"score":72.0,"top3Rate":null},)" +
                       nulls + R"(],"previous":[]})"},
      {"trend", R"({"overallByDay":[{"date":"2026-01-01","mentionRate":0.25}],"perProviderByDay":[{"date":"2026-01-01","mentionRate":0.25,"provider":"qwen","samples":4}]})"},
      {"sentiment", R"({"aspects":[],"dist":{"negative":1,"neutral":null,"perProvider":null,"positive":2}})"},
      {"summary", "{}"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(report_section_material(kind, metrics), text) << kind;
  EXPECT_EQ(slim_provider_rows(json::object()), json::array());
}

TEST(SectionPrompt, FactsLineOnlyWithFacts) {
  const std::string tail = "请用不超过 120 字的中文写一段面向客户的解读：先用一句话概括现状，再给 1-2 条具体可执行的建议。直接输出正文，不要标题、不要列表符号、不要罗列数据。";
  const std::string head = "你是 GEO（生成式引擎优化）分析助手。品牌：Acme。以下是「按日趋势」的结构化探测数据（JSON）：\n{}\n";
  // Facts made only of whitespace count as none, so no background line appears and the blank line
  // remains.
  EXPECT_EQ(report_section_prompt("Acme", "trend", "{}", " \n "), head + "\n" + tail);
  EXPECT_EQ(report_section_prompt("Acme", "trend", "{}", "成立于 2001 年"), head + "\n品牌背景资料：成立于 2001 年\n" + tail);
}

}  // namespace
}  // namespace veltora::reports
