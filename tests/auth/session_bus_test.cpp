/*
 * Checks when a bus address is derived from the socket named bus in a per-user directory. A
 * temporary root holds a real socket for the current user and a plain file for user 4242, and a
 * table of environment values and user ids is run against it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "auth/session_bus.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A listening-capable unix socket bound at `path`; the descriptor stays open for the test.
int bind_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed structure and the spared last byte keep the path terminated; it has to fit in
  // sun_path for bind to create this very name.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  return fd;
}

TEST(SessionBus, FallsBackToTheUsersOwnSocketOnlyWhenNothingIsSet) {
  veltora::testing::TempDir root;
  const uid_t uid = ::getuid();
  fs::create_directories(root.path() / std::to_string(uid));
  fs::create_directories(root.path() / "4242");
  const fs::path bus = root.path() / std::to_string(uid) / "bus";
  int fd = bind_socket(bus);
  veltora::testing::write_file(root.path() / "4242" / "bus", "not a socket");

  const std::string expected = "unix:path=" + bus.string();
  struct Case {
    const char* bus_address;
    const char* runtime_dir;
    uid_t uid;
    std::optional<std::string> address;
  };
  // Empty variables count as unset, while either one being set yields no address even though the
  // user's socket exists.
  const Case cases[] = {
      {nullptr, nullptr, uid, expected},
      {"", "", uid, expected},
      {"unix:path=/elsewhere", nullptr, uid, std::nullopt},
      {nullptr, "/run/user/1000", uid, std::nullopt},
      {nullptr, nullptr, 4242, std::nullopt},  // a plain file
      {nullptr, nullptr, 4343, std::nullopt},  // nothing there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::auth::fallback_session_bus_address(c.bus_address, c.runtime_dir, c.uid, root.path()),
              c.address);
  }
  if (uid == 0) {
    // Another user's socket: owned by root here, asked for as user 4242 after moving it there.
    fs::remove(root.path() / "4242" / "bus");
    // Renaming keeps the socket's type and owner, so it is the owner that has to cause the
    // refusal.
    fs::rename(bus, root.path() / "4242" / "bus");
    EXPECT_EQ(veltora::auth::fallback_session_bus_address(nullptr, nullptr, 4242, root.path()), std::nullopt);
  }
  ::close(fd);
}

}  // namespace
