// The system credential store against a real Secret Service: a private session bus and
// gnome-keyring, started and stopped by the test. Skipped where gnome-keyring is not installed.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/vault.h"
#include "core/base64.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veltora::auth;
using veltora::testing::ScopedEnv;
using veltora::testing::TempDir;

// Process id and the parent's pipe ends of a started program; -1 marks a part that is absent or
// already closed, which stop() skips.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Close-on-exec keeps the parent's ends out of the child: if it inherited the write end of its
  // own input, it would never see end of file there. The duplicates made on 0 and 1 stay open
  // across exec.
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // The arrays point into argv and env and end with a null pointer, as exec requires. The given
  // list replaces the child's whole environment.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the child's ends closed here, reading child.out reaches end of file once the child has
  // gone.
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

// Closes the pipes, ends the process and waits for it, so no zombie is left. The reset makes a
// second call do nothing, and so does a Child that was never started.
void stop(Child& child) {
  if (child.in >= 0) close(child.in);
  if (child.out >= 0) close(child.out);
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
  }
  child = {};
}

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool secrets_name_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Asking NameHasOwner does not start the service, unlike a call to the name itself. A call that
  // fails or takes over 2000 ms counts as not owned.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// One bus and one keyring daemon for the whole suite: GIO and libsecret keep their session
// connection for the life of the process, so a second bus in the same process is never seen.
class SecretServiceTest : public ::testing::Test {
 protected:
  // Starts the bus first, then the keyring on it. Each early return leaves ready_ false, which
  // SetUp() turns into a skip or a failure.
  static void SetUpTestSuite() {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) return;
    home_ = new TempDir;
    fs::create_directories(home_->path() / "run");
    fs::permissions(home_->path() / "run", fs::perms::owner_all);
    // A home of their own keeps the daemons away from the keyrings of the user running the tests.
    std::vector<std::string> env = {"HOME=" + home_->path().string(),
                                    "XDG_RUNTIME_DIR=" + (home_->path() / "run").string(),
                                    "XDG_DATA_HOME=" + (home_->path() / "data").string(), "PATH=/usr/bin:/bin"};
    // The address goes to the pipe on descriptor 1. Without forking, the pid stays that of the
    // daemon, so stop() reaches it.
    bus_ = spawn({"dbus-daemon", "--session", "--print-address=1", "--nofork", "--nopidfile"}, env);
    if (bus_.pid <= 0) return;
    // Reading stops at the newline, since the running daemon holds the pipe open and waiting for
    // end of file would block.
    std::string address;
    char c;
    while (read(bus_.out, &c, 1) == 1 && c != '\n') address.push_back(c);
    if (address.empty()) return;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    // This process needs the address in its own environment before secrets_name_owned() first asks
    // GIO for the session bus.
    bus_env_ = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address);
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env);
    if (keyring_.pid <= 0) return;
    // The daemon unlocks with the password read from its input, and closing the pipe marks the end
    // of it; -1 keeps stop() from closing the descriptor again.
    if (write(keyring_.in, "test-password", 13) != 13) return;
    close(keyring_.in);
    keyring_.in = -1;
    // Readiness wait, not a timing assertion: the daemon takes its bus name shortly after start.
    for (int i = 0; i < 200 && !secrets_name_owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = secrets_name_owned();
  }
  static void TearDownTestSuite() {
    // The keyring goes before the bus it talks to, and the directory last, when neither daemon
    // uses it.
    stop(keyring_);
    stop(bus_);
    delete bus_env_;
    delete home_;
    bus_env_ = nullptr;
    home_ = nullptr;
  }
  void SetUp() override {
    // Missing programs skip the test, while programs that are present but did not come up make it
    // fail.
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) {
      GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    }
    ASSERT_TRUE(ready_) << "the private session bus or the keyring daemon did not start";
  }

  TempDir data_;
  static inline TempDir* home_ = nullptr;
  static inline Child bus_, keyring_;
  static inline ScopedEnv* bus_env_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(SecretServiceTest, StoresReadsAndMigratesTheMasterKey) {
  auto store = make_system_credential_store();
  EXPECT_EQ(store->read_entry_text("veltora-test", kMasterKeyAccount).status, EntryStatus::not_found);

  // A key file from an earlier run moves into the keyring.
  const fs::path key_path = data_.path() / ".crypto_key";
  MasterKey file_key{};
  file_key.fill(0x5a);
  veltora::testing::write_file(key_path, std::string(file_key.begin(), file_key.end()));
  VaultSetup setup{*store, "veltora-test", key_path};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::create_if_missing), file_key);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[Crypto] 主钥匙已迁移至 OS 凭据保险箱（veltora-test）"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(key_path));

  EntryRead read = make_system_credential_store()->read_entry_text("veltora-test", kMasterKeyAccount);
  ASSERT_EQ(read.status, EntryStatus::found);
  EXPECT_EQ(read.text, veltora::base64_encode(file_key));
  // The file is gone by now, so the key can only come from the keyring.
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::load_only), file_key);

  // Another service name is another entry: a new key is made and kept there.
  VaultSetup other{*store, "veltora-other", data_.path() / ".other_key"};
  MasterKey fresh = load_master_key_from(other, KeyAccess::create_if_missing);
  EXPECT_NE(fresh, file_key);
  EXPECT_EQ(read_master_key_from_store(*store, "veltora-other"), fresh);
  EXPECT_FALSE(fs::exists(data_.path() / ".other_key"));
}

TEST_F(SecretServiceTest, ReadersFindNoKeyAndTheFirstSaveMakesOne) {
  ScopedEnv service("VLTR_KEYRING_SERVICE", "veltora-first");
  ScopedEnv key_file("VLTR_LEGACY_KEY_FILE", (data_.path() / ".crypto_key").string());
  // The cached key and the creation switch outlive a single test, so both are set at the start and
  // reset at the end.
  forget_cached_master_key();
  set_master_key_creation(true);
  auto store = make_system_credential_store();

  // Looking twice shows that a miss neither creates a key nor changes the next answer.
  EXPECT_EQ(existing_master_key(), std::nullopt);
  EXPECT_EQ(existing_master_key(), std::nullopt);
  EXPECT_EQ(store->read_entry_text("veltora-first", kMasterKeyAccount).status, EntryStatus::not_found);

  ::testing::internal::CaptureStderr();
  const MasterKey made = master_key_for_saving();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_master_key_from_store(*store, "veltora-first"), made);
  EXPECT_FALSE(fs::exists(data_.path() / ".crypto_key"));

  forget_cached_master_key();
  EXPECT_EQ(existing_master_key(), made);
  EXPECT_EQ(master_key_for_saving(), made);
  forget_cached_master_key();
  set_master_key_creation(false);
}

TEST(SecretServiceAbsent, NoSessionBusMeansNoEntryAndFailingWrites) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-test-bus");
  auto store = make_system_credential_store();
  // An absent bus reads as no entry rather than as unavailable, which lets the loader below go on
  // to create a key; the refused write then sends that key to the file.
  EXPECT_EQ(store->read_entry_text("veltora-test", kMasterKeyAccount).status, EntryStatus::not_found);
  EXPECT_TRUE(store->write_entry_text("veltora-test", kMasterKeyAccount, "x").has_value());

  // So the key file serves as the store.
  TempDir dir;
  VaultSetup setup{*store, "veltora-test", dir.path() / ".crypto_key"};
  ::testing::internal::CaptureStderr();
  MasterKey key = load_master_key_from(setup, KeyAccess::create_if_missing);
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::load_only), key);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(veltora::testing::read_file(dir.path() / ".crypto_key"), std::string(key.begin(), key.end()));
}

}  // namespace
