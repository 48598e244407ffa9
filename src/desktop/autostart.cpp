/*
 * Turns start at login on and off by writing or removing one desktop entry. That file's presence
 * is the only state, and its path is worked out from the environment on each call.
 */
#include "desktop/autostart.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace veltora::desktop {

namespace {

std::filesystem::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') throw std::runtime_error("无法确定用户配置目录（HOME 未设置）");
  return std::filesystem::path(home) / ".config";
}

}  // namespace

std::filesystem::path autostart_entry() { return config_home() / "autostart" / "veltora.desktop"; }

std::string desktop_exec_argument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty argument needs quotes too, or it would vanish from the line.
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      throw std::runtime_error("程序路径含有控制字符，无法写入自启动项");
    }
    if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
  }
  // Traced: /opt/my $app has a space, so it becomes "/opt/my \$app" here and "/opt/my \\$app"
  // after the second pass.
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';  // field codes start with %
    quoted += c;
  }
  if (needs_quotes) quoted = '"' + quoted + '"';
  // The Exec value is itself a string value, where a backslash is written twice.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void enable_autostart(const std::filesystem::path& program) {
  const auto entry = autostart_entry();
  std::error_code ec;
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) throw std::runtime_error("无法创建自启动目录 " + entry.parent_path().string() + ": " + ec.message());
  const std::string text =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Veltora\n"
      "Comment=Veltora - AI 品牌可见性监测软件（GEO 监测工具）\nExec=" +
      desktop_exec_argument(program.string()) +
      "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  // The temporary file sits beside the target, so the rename stays within one directory and
  // readers never see a half-written entry.
  const auto temp = entry.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first makes a failed write, such as on a full disk, show in the stream's state
    // before the check.
    out.flush();
    if (!out) throw std::runtime_error("无法写入自启动项 " + temp);
  }
  std::filesystem::rename(temp, entry, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("无法写入自启动项 " + entry.string());
  }
}

void disable_autostart() {
  std::error_code ec;
  // Removing a missing file sets no error.
  std::filesystem::remove(autostart_entry(), ec);
  if (ec) throw std::runtime_error("无法删除自启动项 " + autostart_entry().string() + ": " + ec.message());
}

bool autostart_enabled() {
  std::error_code ec;
  // A missing entry reads as false, but an unresolvable config folder still throws.
  return std::filesystem::is_regular_file(autostart_entry(), ec);
}

}  // namespace veltora::desktop
