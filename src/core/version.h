#pragma once

namespace veltora {

// The one version string of all three programs.
inline constexpr const char* kVersion = VELTORA_VERSION;

}  // namespace veltora
