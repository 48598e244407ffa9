// Probing commands of the settings page and the probe dialog: catalogue, cost estimate, provider
// keys, connection test and model lists.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "platforms/catalog.h"
#include "probe/connection_check.h"
#include "probe/cost.h"
#include "probe/model_discovery.h"
#include "probe/provider_config.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_platform_catalog(CommandContext&, const CommandArgs&) { return platforms::platform_catalog_json(); }

// Works from the platform ids and the two counts alone, without the pool, which is why its table
// entry can be Sync with Managed::None.
json estimate_probe_cost(CommandContext&, const CommandArgs& args) {
  return probe::estimate_probe_cost(args.texts("platformIds"), args.count("questionCount"), args.count("sampleCount"));
}

json get_provider_configs(CommandContext& ctx, const CommandArgs&) {
  json out = json::array();
  for (const auto& config : probe::get_provider_configs(ctx.pool())) {
    // The row carries the masked key and a has-key flag, not the key itself. lastTestOk has three
    // states: true, false, and null when the config holds no test result.
    json row = {{"provider", config.provider},
                {"maskedKey", config.masked_key},
                {"hasKey", config.has_key},
                {"model", config.model},
                {"baseUrl", config.base_url},
                {"paused", config.paused},
                {"lastTestOk", config.last_test_ok ? json(*config.last_test_ok) : json(nullptr)}};
    // Present only when true, so the page must treat a missing keyUnreadable as false.
    if (config.key_unreadable) row["keyUnreadable"] = true;
    out.push_back(std::move(row));
  }
  return out;
}

// All four texts are required here, unlike in the connection test and the model list, where the
// key and base URL may be left out. An empty text is passed on as it is.
json set_provider_key(CommandContext& ctx, const CommandArgs& args) {
  probe::set_provider_key(ctx.pool(), args.text("provider"), args.text("apiKey"), args.text("model"),
                          args.text("baseUrl"));
  // Becomes JSON null, the answer of the commands here that have nothing to report back.
  return nullptr;
}

json set_provider_paused(CommandContext& ctx, const CommandArgs& args) {
  probe::set_provider_paused(ctx.pool(), args.text("provider"), args.flag("paused"));
  return nullptr;
}

json clear_provider_config(CommandContext& ctx, const CommandArgs& args) {
  probe::clear_provider_config(ctx.pool(), args.text("provider"));
  return nullptr;
}

// Lets the page test values still being edited: the key and base URL are optional, and their
// absence is handed down with the pool instead of being replaced here. The outcome travels in the
// ok and message members of the result.
json test_provider_connection(CommandContext& ctx, const CommandArgs& args) {
  auto result = probe::test_provider_connection(
      ctx.pool(), {args.text("provider"), args.opt_text("apiKey"), args.text("model"), args.opt_text("baseUrl")});
  return {{"ok", result.ok}, {"latencyMs", result.latency_ms}, {"message", result.message}};
}

// Takes the same optional key and base URL as the connection test but needs no model, since the
// models are what it asks for.
json discover_models(CommandContext& ctx, const CommandArgs& args) {
  return probe::discover_models(ctx.pool(), args.text("provider"), args.opt_text("apiKey"), args.opt_text("baseUrl"));
}

// The two handlers that ignore the context are Sync with Managed::None; the others use the pool
// and are Task with Managed::State. A handler that starts using ctx.pool() needs its entry changed
// as well.
const CommandEntry kProbeCommands[] = {
    {"clear_provider_config", RunMode::Task, Managed::State, clear_provider_config, {{"provider", ArgKind::Text}}},
    {"discover_models",
     RunMode::Task,
     Managed::State,
     discover_models,
     {{"provider", ArgKind::Text}, {"apiKey", ArgKind::OptText}, {"baseUrl", ArgKind::OptText}}},
    {"estimate_probe_cost",
     RunMode::Sync,
     Managed::None,
     estimate_probe_cost,
     {{"platformIds", ArgKind::Texts}, {"questionCount", ArgKind::Count}, {"sampleCount", ArgKind::Count}}},
    {"get_platform_catalog", RunMode::Sync, Managed::None, get_platform_catalog, {}},
    {"get_provider_configs", RunMode::Task, Managed::State, get_provider_configs, {}},
    {"set_provider_key",
     RunMode::Task,
     Managed::State,
     set_provider_key,
     {{"provider", ArgKind::Text}, {"apiKey", ArgKind::Text}, {"model", ArgKind::Text}, {"baseUrl", ArgKind::Text}}},
    {"set_provider_paused",
     RunMode::Task,
     Managed::State,
     set_provider_paused,
     {{"provider", ArgKind::Text}, {"paused", ArgKind::Flag}}},
    {"test_provider_connection",
     RunMode::Task,
     Managed::State,
     test_provider_connection,
     {{"provider", ArgKind::Text}, {"apiKey", ArgKind::OptText}, {"model", ArgKind::Text}, {"baseUrl", ArgKind::OptText}}},
};

}  // namespace

std::span<const CommandEntry> probe_commands() { return kProbeCommands; }

}  // namespace veltora
