#pragma once
// The seam between start-up and the desktop window. Start-up asks for a host once the database
// start-up is done; with one, the window, the tray and the setup hook's window steps run in the host's
// event loop on the main thread, and the process ends with the loop's exit code. Without one (no
// display, or a build without GTK) `veltora` serves headless.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace veltora {

struct AppState;

struct DesktopLaunch {
  std::shared_ptr<AppState> state;  // null when the database start-up failed
  int port = 0;                     // the bridge server on 127.0.0.1
  std::string token;
  std::optional<std::filesystem::path> data_dir;
};

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  // The port the window's page was served from last time (0: none): reusing it keeps the page's origin,
  // and with it the page's local storage, across restarts.
  virtual int preferred_port() const = 0;
  // Opens the main window, runs the setup hook and then the event loop until the application ends;
  // returns the loop's exit code.
  virtual int run(const DesktopLaunch& launch) = 0;
  // Instead of run(), for a start that cannot go on: a message box saying why, until the user closes
  // it (or SIGINT or SIGTERM arrives).
  virtual void show_start_failure(const std::string& reason) = 0;
};

// The desktop layer when it is built and the display can be opened; null otherwise.
std::unique_ptr<DesktopHost> open_desktop_host(const std::optional<std::filesystem::path>& data_dir);

// Asks the running instance with this process id to bring its main window to the front.
void raise_running_instance(long pid);

}  // namespace veltora
