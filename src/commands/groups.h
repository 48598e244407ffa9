/*
 * Gives the code that builds the command table one accessor per group, so it needs none of the
 * handlers or their headers. Each accessor returns a span, which views the entries without owning
 * them, so the array behind it must outlive every use; a constant array at namespace scope does. A
 * new group needs a declaration here and a matching definition in its own source file.
 */
#pragma once
// The command groups that make up the application's command table (see router/command_router.h).

#include <span>

#include "router/command_router.h"

namespace veltora {

std::span<const CommandEntry> analysis_commands();
std::span<const CommandEntry> automation_commands();
std::span<const CommandEntry> content_commands();
std::span<const CommandEntry> bt_panel_commands();
std::span<const CommandEntry> content_factory_commands();
std::span<const CommandEntry> diagnosis_commands();
std::span<const CommandEntry> home_commands();
std::span<const CommandEntry> insights_commands();
std::span<const CommandEntry> knowledge_commands();
std::span<const CommandEntry> metrics_commands();
std::span<const CommandEntry> openapi_commands();
std::span<const CommandEntry> probe_commands();
std::span<const CommandEntry> probe_round_commands();
std::span<const CommandEntry> project_commands();
std::span<const CommandEntry> report_preview_commands();
std::span<const CommandEntry> settings_commands();
std::span<const CommandEntry> shell_commands();
std::span<const CommandEntry> site_audit_report_commands();
std::span<const CommandEntry> site_verify_commands();
std::span<const CommandEntry> source_map_commands();
std::span<const CommandEntry> traffic_commands();
std::span<const CommandEntry> update_commands();

}  // namespace veltora
