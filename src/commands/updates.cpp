// Commands of the settings page's update section and the update notice: the check and whether this
// build has an update source, the preferences, the download, the installation and the release page.

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

#include "commands/groups.h"
#include "core/clock.h"
#include "core/json_util.h"
#include "core/url_host.h"
#include "process/events.h"
#include "router/app_state.h"
#include "router/plugins.h"
#include "updates/download.h"
#include "updates/installation.h"
#include "updates/update_check.h"
#include "updates/update_config.h"

namespace veltora {

namespace {

using nlohmann::json;

json config_json(const updates::UpdateConfig& config) {
  // Written as stored, so the members keep their declared order.
  return encoded_json(updates::update_config_text(config));
}

json check_for_update(CommandContext& ctx, const CommandArgs&) {
  // The pool is optional here and in the config commands below, so these handlers can be called
  // without the managed state that the table does not ask for.
  auto result = updates::check_for_update(ctx.optional_pool(), unix_now());
  if (!result) throw CommandError(result.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["has_update"] = result->has_update;
  out["current_version"] = result->current_version;
  out["latest_version"] = result->latest_version;
  out["release_notes"] = result->release_notes;
  out["download_url"] = result->download_url;
  out["file_size"] = result->file_size;
  out["checksum"] = result->checksum;
  out["mandatory"] = result->mandatory;
  // The ordered object is written to text at once, because converting it to the plain json return
  // type would sort the members by name.
  return encoded_json(dump_compact(out));
}

// Whether this build names an update server; without one the page's background check asks nothing
// (the settings page's own check still answers why).
json has_update_source(CommandContext&, const CommandArgs&) { return updates::has_update_source(); }

json get_update_config(CommandContext& ctx, const CommandArgs&) {
  return config_json(updates::load_update_config(ctx.optional_pool()));
}

// Builds a fresh config from the given object instead of patching the stored one. A member that is
// missing or null keeps the struct's default: {"skip_version": "1.2.0"} alone passes on defaults
// for the other two. A page that changes one preference must therefore send the rest along.
json set_update_config(CommandContext& ctx, const CommandArgs& args) {
  const json& given = args.structured("config");
  if (!given.is_object()) throw ctx.invalid_args("config", "invalid type: " + describe_json_value(given) + ", expected struct UpdateConfig");
  updates::UpdateConfig config;
  if (const json* value = json_member(given, "auto_check_on_startup"); value && !value->is_null()) {
    if (!value->is_boolean()) throw ctx.invalid_args("config", "invalid type: " + describe_json_value(*value) + ", expected a boolean");
    config.auto_check_on_startup = value->get<bool>();
  }
  if (const json* value = json_member(given, "last_check_time"); value && !value->is_null()) {
    // Floats are turned away before the conversion, so 1700000000 is accepted while 1700000000.0
    // is refused although its value is whole. A value that json_i64 cannot deliver ends in the
    // same error.
    const auto seconds = value->is_number_float() ? std::nullopt : json_i64(*value);
    if (!seconds) throw ctx.invalid_args("config", "invalid type: " + describe_json_value(*value) + ", expected i64");
    config.last_check_time = seconds;
  }
  if (const json* value = json_member(given, "skip_version"); value && !value->is_null()) {
    if (!value->is_string()) throw ctx.invalid_args("config", "invalid type: " + describe_json_value(*value) + ", expected a string");
    config.skip_version = value->get<std::string>();
  }
  // Runs after all three members have passed their checks, so one bad member means nothing is
  // saved. Members with other names are ignored without an error.
  updates::set_update_config(ctx.optional_pool(), config);
  return nullptr;
}

json skip_version(CommandContext& ctx, const CommandArgs& args) {
  updates::skip_version(ctx.optional_pool(), args.text("version"));
  return nullptr;
}

json download_update(CommandContext&, const CommandArgs& args) {
  // The callback forwards each progress report as an event while this call is still blocking. The
  // event's error member is fixed to null; a failed download is reported by the command's own
  // error below.
  const auto path = updates::download_update(args.text("url"), args.text("checksum"), unix_now(),
                                             [](const updates::DownloadProgress& p) {
                                               emit_event("update-download-progress", json{{"downloaded", p.downloaded},
                                                                                           {"total", p.total},
                                                                                           {"percentage", p.percentage},
                                                                                           {"status", p.status},
                                                                                           {"error", nullptr}});
                                             });
  if (!path) throw CommandError(path.error());
  return path->string();
}

// Starts the installation of the archive this process downloaded and verified; returns at once.
json install_update(CommandContext&, const CommandArgs& args) {
  // The optional holds an error text, so a set value means failure and an empty one means the
  // installation was started.
  if (auto error = updates::install_update(args.text("filePath"))) throw CommandError(*error);
  return nullptr;
}

// Only an absolute http(s) address goes to the system's opener, never a file, folder or other scheme.
json open_release_page(CommandContext&, const CommandArgs& args) {
  const auto url = parse_url(args.text("url"));
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
    throw CommandError("只能打开 http 或 https 网址");
  }
  // The promise is shared with the responder because the answer may come after the wait below has
  // given up and this function has returned. A promise on the stack would then be gone. It takes
  // one value: a second answer would make set_value throw.
  auto answered = std::make_shared<std::promise<CommandAnswer>>();
  auto result = answered->get_future();
  // Passes on the parsed address written out again rather than the raw argument, so what is opened
  // is what was checked.
  CommandCall call{"plugin:opener|open_url", json_payload(json{{"url", url->href()}}), std::string(kMainWindowLabel),
                   Responder([answered](CommandAnswer answer) { answered->set_value(std::move(answer)); })};
  route_plugin_call(call, true);
  // Blocks the calling thread for at most 30 seconds. An answer that arrives later still goes into
  // the shared promise, where nobody reads it.
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw CommandError("打开网址超时");
  const CommandAnswer answer = result.get();
  if (answer.kind != AnswerKind::Ok) {
    // Parsing with exceptions off yields a discarded value for text that is not JSON. A body of
    // "denied" in JSON quotes is thus shown as denied without them, and any other body is shown as
    // it came.
    const json text = json::parse(answer.body, nullptr, false);
    throw CommandError(text.is_string() ? text.get<std::string>() : answer.body);
  }
  return nullptr;
}

// No entry asks for the managed state, which is why the handlers above use optional_pool or no
// pool. open_release_page is the one Sync entry; the others run as tasks, among them the blocking
// download.
const CommandEntry kUpdateCommands[] = {
    {"check_for_update", RunMode::Task, Managed::None, check_for_update, {}},
    {"has_update_source", RunMode::Task, Managed::None, has_update_source, {}},
    {"get_update_config", RunMode::Task, Managed::None, get_update_config, {}},
    {"set_update_config", RunMode::Task, Managed::None, set_update_config, {{"config", ArgKind::Structured}}},
    {"skip_version", RunMode::Task, Managed::None, skip_version, {{"version", ArgKind::Text}}},
    {"download_update", RunMode::Task, Managed::None, download_update,
     {{"url", ArgKind::Text}, {"checksum", ArgKind::Text}}},
    {"install_update", RunMode::Task, Managed::None, install_update, {{"filePath", ArgKind::Text}}},
    {"open_release_page", RunMode::Sync, Managed::None, open_release_page, {{"url", ArgKind::Text}}},
};

}  // namespace

std::span<const CommandEntry> update_commands() { return kUpdateCommands; }

}  // namespace veltora
