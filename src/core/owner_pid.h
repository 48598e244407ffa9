#pragma once
// Files and folders that carry the process id of the program that made them, "<stem><pid>-…", so a
// later start can tell what a crashed program left from what a running one still uses.
//
//   const std::string name = owned_name_prefix("veltora-pdf-") + "XXXXXX";   // "veltora-pdf-4242-XXXXXX"
//   if (auto owner = owner_pid_in(entry_name, "veltora-pdf-"); owner && process_gone(*owner)) remove(...);

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace veltora {

// `stem` followed by this process's id and "-".
std::string owned_name_prefix(std::string_view stem);

// The owner's process id of a name made with owned_name_prefix(stem) (with or without one leading
// dot), or nullopt for any other name.
std::optional<pid_t> owner_pid_in(std::string_view name, std::string_view stem);

// No process of that id runs: none exists, or it ended and waits to be collected.
bool process_gone(pid_t pid);

}  // namespace veltora
