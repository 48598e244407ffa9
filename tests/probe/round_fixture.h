#pragma once
// Shared set-up of the probe round tests: a migrated database with one project, zero pacing,
// a private task registry, and the fake AI platform answering every platform.

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "database/db_fixture.h"
#include "fakes/fake_ai_platform.h"
#include "probe/round.h"

namespace veltora::probe::test {

inline constexpr const char* kProject = "p1";

class ProbeDb {
 public:
  ProbeDb() : pool_(db::test::open_pool(dir_)) {
    db::test::migrate_all(pool_);
    add_project(kProject);
  }
  db::DbPool& pool() { return pool_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  void add_project(const std::string& id) {
    pool_.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, 'P', 'B', 1, 1)", id);
  }
  template <typename... Args>
  std::string scalar(const std::string& sql, const Args&... args) {
    return db::test::scalar(pool_, sql, args...);
  }
  template <typename... Args>
  int64_t count(const std::string& sql, const Args&... args) {
    return db::test::count(pool_, sql, args...);
  }

 private:
  veltora::testing::TempDir dir_;
  db::DbPool pool_;
};

inline PacerConfig zero_pacing() { return {Nanos(0), Nanos(0), Nanos(0), Nanos(0), std::chrono::seconds(600)}; }

// A runtime of its own: registry and pacers not shared with other tests, no waits.
struct TestRuntime {
  ProbeTaskRegistry registry;
  PacerRegistry pacers{zero_pacing()};
  ProbeRuntime runtime() {
    ProbeRuntime rt;
    rt.registry = &registry;
    rt.pacers = &pacers;
    rt.timing.backoff_unit = Nanos(0);
    return rt;
  }
};

// Collects the payloads a round forwards.
struct Payloads {
  std::mutex mutex;
  std::vector<nlohmann::json> list;
  ProgressCallback callback() {
    return [this](nlohmann::json payload) {
      std::lock_guard guard(mutex);
      list.push_back(std::move(payload));
    };
  }
  std::vector<nlohmann::json> of(const std::string& platform, const std::string& event = "") {
    std::lock_guard guard(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& p : list) {
      if (p["platform"] == platform && (event.empty() || p["event"] == event)) out.push_back(p);
    }
    return out;
  }
};

// The path the adapter posts a platform's questions to under `base`. ark always asks its own
// responses endpoint, which PublicHostsToFake puts at "/ark/responses" on the fake.
inline std::string answer_path(const std::string& base_path, const std::string& platform_id) {
  if (platform_id == "ark") return "/ark/responses";
  return base_path + "/chat/completions";
}

// A base path on the fake for each platform ("/qwen-base" and so on).
inline std::string base_path_of(const std::string& platform_id) { return "/" + platform_id + "-base"; }

// Answers every question of every platform with a cited URL and usage.
inline void answer_everything_with_citations(veltora::testing::FakeAiPlatform& fake) {
  namespace fake_ai = veltora::testing::fake_ai;
  for (const auto& platform : platforms::platform_catalog()) {
    const std::string id(platform.id);
    const std::string base = base_path_of(id);
    if (id == "ark") {
      fake.on(answer_path(base, id), [](const veltora::testing::RecordedRequest&) {
        return fake_ai::reply(200, fake_ai::responses_body("豆包回答", {"https://ark.example/cited"}, 2000, 4000));
      });
    } else {
      fake.on(answer_path(base, id), [id](const veltora::testing::RecordedRequest&) {
        return fake_ai::reply(200, fake_ai::chat_body("回答见 https://" + id + ".example/page", 1200, 3400));
      });
    }
  }
}

}  // namespace veltora::probe::test
