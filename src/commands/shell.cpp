// The shell's own commands: liveness, diagnostics, the reports folder and cancelling an AI generation.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/data_dir.h"
#include "core/json_util.h"
#include "core/version.h"
#include "process/ai_tasks.h"

namespace veltora {

namespace {

nlohmann::json ping(CommandContext&, const CommandArgs&) { return "pong"; }

nlohmann::json get_diag_info(CommandContext&, const CommandArgs&) {
  DataDirResult dir = resolve_data_dir();
  if (!dir.ok()) throw CommandError(dir.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = kVersion;
  out["dataDir"] = dir->string();
  out["logPath"] = (*dir / "logs" / "app.log").string();
  // Sent as written so the members keep their declared order.
  return encoded_json(dump_compact(out));
}

// Where generated files go when the user picks no place (a browser tab, which then downloads them):
// made when missing, so a command may write there at once.
nlohmann::json reports_folder(CommandContext&, const CommandArgs&) {
  const std::filesystem::path dir = reports_dir();
  if (const std::error_code ec = create_private_dirs(dir)) {
    throw CommandError(fmt::format("无法创建 reports 目录：{}", os_error_text(ec)));
  }
  return dir.string();
}

nlohmann::json ai_generate_cancel(CommandContext&, const CommandArgs& args) {
  auto token = ai_task_registry().remove(args.text("taskId"));
  if (!token) throw CommandError("任务不存在或已结束");
  token->cancel();
  return nullptr;
}

const CommandEntry kShellCommands[] = {
    {"ai_generate_cancel", RunMode::Task, Managed::None, ai_generate_cancel, {{"taskId", ArgKind::Text}}},
    {"get_diag_info", RunMode::Sync, Managed::None, get_diag_info, {}},
    {"ping", RunMode::Sync, Managed::None, ping, {}},
    {"reports_folder", RunMode::Task, Managed::None, reports_folder, {}},
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return kShellCommands; }

}  // namespace veltora
