/*
 * Reads from the database what a probe round needs before it starts: credentials narrowed to the
 * platforms that may be probed, and question texts in a repeatable order. Both loaders only read,
 * and each call builds its result anew.
 */
#include "probe/round_inputs.h"

#include <set>

#include "core/log.h"
#include "database/repos/provider_keys.h"

namespace veltora::probe {

namespace {

std::set<std::string> paused_providers(db::DbPool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT provider FROM provider_keys WHERE paused = 1");
  std::set<std::string> paused;
  while (st.step()) paused.insert(st.text(0));
  return paused;
}

}  // namespace

PlatformKeyMap load_probe_platform_keys(db::DbPool& pool, const std::optional<auth::MasterKey>& master_key) {
  auto credentials = db::list_provider_credentials(pool, master_key);
  const std::set<std::string> paused = paused_providers(pool);
  PlatformKeyMap keys;
  for (auto& [provider, credential] : credentials) {
    // Tested before the pause check, so a paused provider without a usable key is dropped with no
    // log line.
    if (credential.api_key.empty()) continue;
    if (paused.contains(provider)) {
      VLOG_INFO("veltora_lib::probe::keys", "[Keys] 平台 {} 已暂停，跳过探测", provider);
      continue;
    }
    keys.emplace(provider, PlatformKey{std::move(credential.api_key), std::move(credential.model)});
  }
  return keys;
}

std::vector<std::string> load_enabled_questions(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  // rowid settles the order of questions that share a created_at, so repeated loads agree.
  auto st = conn->prepare("SELECT question FROM question_pool WHERE project_id = ? AND enabled = 1 ORDER BY created_at, rowid");
  st.bind(1, project_id);
  std::vector<std::string> questions;
  while (st.step()) questions.push_back(st.text(0));
  return questions;
}

}  // namespace veltora::probe
