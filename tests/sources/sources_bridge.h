#pragma once
// The source commands behind a real bridge server on 127.0.0.1, over a database made by the
// program's own start-up in a temporary data directory, with helpers that lay down runs, answers,
// analysis rows and parser keys the way the program stores them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "database/pool.h"
#include "database/startup.h"
#include "process/events.h"
#include "router/command_router.h"
#include "support/test_support.h"

namespace veltora {
class BridgeServer;
struct AppState;
}  // namespace veltora

namespace veltora::sources::testing {

struct Answer {
  std::string citations = "[]";  // the stored JSON text
  int64_t created_at = 1;
  bool analysed = true;
  std::string content = "回答";
};

class SourcesBridgeTest : public ::testing::Test {
 protected:
  SourcesBridgeTest();
  ~SourcesBridgeTest() override;

  // A project row; `website` and `competitor_sites` as stored.
  void project(const std::string& id, const std::string& website = "", const std::string& competitor_sites = "{}",
               const std::string& brand = "Acme", const std::string& aliases = "[]",
               const std::string& competitors = "[]");
  // One run of `provider` holding the answers; returns the answer ids.
  std::vector<std::string> run(const std::string& project_id, const std::string& provider,
                               const std::vector<Answer>& answers);
  // A platform key (stored encrypted under the program's master key) at `base_url` with `model`.
  void parser_key(const std::string& provider, const std::string& key, const std::string& base_url,
                  const std::string& model = "");

  std::pair<int, nlohmann::json> call(const std::string& name, const nlohmann::json& args);
  nlohmann::json ok(const std::string& name, const nlohmann::json& args);
  std::optional<std::string> setting(const std::string& key);
  std::string scalar_text(const std::string& sql);

  db::DbPool& pool() { return db_.pool; }
  const std::filesystem::path& temp() const { return dir_.path(); }

 private:
  veltora::testing::TempDir dir_;
  veltora::testing::ScopedEnv xdg_;
  veltora::testing::ScopedEnv no_bus_;
  veltora::testing::ScopedEnv no_runtime_;
  veltora::testing::ScopedEnv service_;
  veltora::testing::ScopedEnv key_file_;
  db::DatabaseState db_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandRouter> router_;
  EventHub hub_;
  std::unique_ptr<BridgeServer> server_;
  int serial_ = 0;
};

}  // namespace veltora::sources::testing
