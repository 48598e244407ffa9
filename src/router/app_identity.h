#pragma once
// The application's identity as the front end and the desktop integration see it.

namespace veltora {

inline constexpr const char* kProductName = "Veltora";
inline constexpr const char* kAppIdentifier = "com.veltora.desktop";
inline constexpr const char* kAppAuthors = "Veltora Team";
inline constexpr const char* kAppDescription = "Veltora - AI 品牌可见性监测软件（GEO 监测工具）";

}  // namespace veltora
