// Start at login: the XDG autostart entry, read back by GIO the way a desktop session reads it.

#include "desktop/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace veltora::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The program as the session would start it from the entry.
std::string program_in_entry(const fs::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return "<unreadable>";
  gchar** argv = nullptr;
  std::string program;
  if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr)) {
    program = argv[0];
    EXPECT_EQ(argv[1], nullptr);  // no extra launch arguments
    g_strfreev(argv);
  }
  g_object_unref(info);
  return program;
}

TEST(Autostart, EnableDisableAndAwkwardProgramPaths) {
  TempDir tmp;
  ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  const fs::path entry = tmp.path() / "autostart" / "veltora.desktop";
  EXPECT_EQ(autostart_entry(), entry);
  EXPECT_FALSE(autostart_enabled());

  // GIO only takes an entry whose program exists.
  for (const char* folder : {"bin", "My Apps", "a\"b$c`d\\e"}) {
    const fs::path program = tmp.path() / folder / "veltora";
    fs::create_directories(program.parent_path());
    testing::write_file(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    enable_autostart(program);
    EXPECT_TRUE(autostart_enabled());
    EXPECT_EQ(program_in_entry(entry), program.string());
  }
  disable_autostart();
  EXPECT_FALSE(autostart_enabled());
  disable_autostart();  // already gone: fine
  EXPECT_THROW(enable_autostart("/bad\npath"), std::runtime_error);
}

TEST(Autostart, RelativeConfigHomeFallsBackToHome) {
  TempDir tmp;
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv home("HOME", tmp.path().string());
  EXPECT_EQ(autostart_entry(), tmp.path() / ".config" / "autostart" / "veltora.desktop");
}

}  // namespace
}  // namespace veltora::desktop
