#pragma once
// Whether a close request on the main window hides it to the tray (true) or closes it.

#include <atomic>

namespace veltora {

// Process-wide, initially true. Loaded from the `close_to_tray` setting when the scheduler starts,
// stored by the preference command, read by the main window's close handler on another thread.
std::atomic<bool>& close_to_tray_flag();

}  // namespace veltora
