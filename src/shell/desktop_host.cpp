#include "shell/desktop_host.h"

#include <signal.h>

namespace veltora {

#if !VELTORA_DESKTOP
std::unique_ptr<DesktopHost> open_desktop_host(const std::optional<std::filesystem::path>&) { return nullptr; }
#endif

// A headless instance ignores SIGUSR2; a desktop one turns it into showing its main window. (SIGUSR1 is
// the web view's script engine's own signal.)
void raise_running_instance(long pid) {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGUSR2);
}

}  // namespace veltora
