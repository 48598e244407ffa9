/*
 * Puts the process id into names and reads it back, then asks the system whether that process
 * still runs. The parser accepts one optional dot, the stem, digits and a dash; whatever follows
 * the dash is ignored.
 */
#include "core/owner_pid.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace veltora {

std::string owned_name_prefix(std::string_view stem) {
  return std::string(stem) + std::to_string(::getpid()) + "-";
}

std::optional<pid_t> owner_pid_in(std::string_view name, std::string_view stem) {
  if (name.starts_with('.')) name.remove_prefix(1);
  if (!name.starts_with(stem)) return std::nullopt;
  name.remove_prefix(stem.size());
  const auto dash = name.find('-');
  // At most nine digits, so the sum below stays within 999999999 and cannot overflow a 32-bit
  // pid_t.
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A process that ended but whose parent has not collected it yet is gone too.
  std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(status, line)) return true;
  // The command name stands in parentheses and may contain some itself, so the state letter is
  // sought after the last one.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace veltora
