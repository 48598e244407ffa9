// The --apply-update mode of the real `veltora` program against a temporary installation: a release
// goes in, `current` switches, the running instance (a shell standing in for it) is asked to quit and
// the new release's program starts; every refusal keeps the old release and starts nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "release_archive.h"
#include "support/test_support.h"
#include "updates/download.h"
#include "updates/installation.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ArchiveEntry;

const fs::path kVeltora = fs::path(VELTORA_BINARY_DIR) / "veltora";

// value() throws when the file cannot be hashed, so the test fails there instead of passing on an
// empty digest.
std::string digest_of(const fs::path& file) { return file_sha256(file).value(); }

// The stand-in for the running instance, ended with the test.
class RunningInstance {
 public:
  explicit RunningInstance(const fs::path& record) : pid_(test::start_standin_instance(record, 0)) {}
  ~RunningInstance() {
    // A pid that is not positive must not reach kill: 0 would signal the test's own process group,
    // and -1 negated would address process 1. For a real pid the minus sign signals its whole
    // group, children of the shell included, and waitpid then reaps the shell.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // With WNOHANG, waitpid gives 0 while the child runs, its pid once it has ended, and -1 after it
  // was reaped. Only the first counts as alive, and this works just for a direct child of the test
  // process.
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// The started stub's shell creates its record before it writes the line: wait for a whole line.
bool wait_for_file(const fs::path& file) {
  return testing::eventually([&] {
    if (!fs::exists(file)) return false;
    // The file may be read while still empty; back() on an empty string is undefined, so emptiness
    // is tested first.
    const std::string text = testing::read_file(file);
    return !text.empty() && text.back() == '\n';
  });
}

class ApplyUpdate : public ::testing::Test {
 protected:
  ApplyUpdate() {
    // The old release, current before the update.
    fs::create_directories(root() / "versions/old/bin");
    testing::write_file(root() / "versions/old/bin/veltora", test::stub_program(dir.path() / "old-started"));
    fs::permissions(root() / "versions/old/bin/veltora", fs::perms::owner_all);
    // The link target is relative, so current() can be compared with the plain text "versions/old"
    // whatever the temporary folder is called.
    fs::create_directory_symlink("versions/old", root() / "current");
  }

  fs::path root() const { return dir.path() / "install"; }
  fs::path current() const { return fs::read_symlink(root() / "current"); }

  struct Outcome {
    int exit_code;
    std::string error;
  };
  // Runs `veltora --apply-update …` to its end.
  Outcome apply(const fs::path& archive, const std::string& digest, pid_t wait_pid) const {
    // Each run truncates this one file, so an Outcome carries the text of its own run only.
    const fs::path err = dir.path() / "stderr.txt";
    // The two variables point the program at folders inside the temporary one. Paths stand in
    // single quotes and must not contain any themselves; the digest is unquoted, so callers must
    // pass text without blanks or shell characters.
    const std::string command = "XDG_DATA_HOME='" + (dir.path() / "xdg").string() + "' VELTORA_TEST_INSTALL_ROOT='" +
                                root().string() + "' '" + kVeltora.string() + "' --apply-update '" + archive.string() +
                                "' --sha256 " + digest + " --wait-pid " + std::to_string(wait_pid) + " --restart >/dev/null 2>'" +
                                err.string() + "'";
    const int status = std::system(command.c_str());
    // system returns a wait status, not an exit code: exit 1 arrives as 256 and is turned back
    // into 1. The value -1 matches none of the codes that the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(err)};
  }

  testing::TempDir dir;
};

TEST_F(ApplyUpdate, TheReleaseGoesInCurrentSwitchesTheOldInstanceQuitsAndTheNewOneStarts) {
  const fs::path archive = dir.path() / "veltora-0.1.60.tar.xz";
  test::write_release_archive(archive, test::stub_release(dir.path() / "new-started"));
  const std::string digest = digest_of(archive);
  RunningInstance instance(dir.path() / "instance-term");
  // An update interrupted earlier left its staging folder.
  fs::create_directories(root() / "versions/.staging-99999/bin");

  const auto outcome = apply(archive, digest, instance.pid());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.error;
  // The release folder takes its name from the first 12 hex digits of the archive's digest, and
  // the link stays relative like the old one.
  EXPECT_EQ(current(), fs::path("versions") / digest.substr(0, 12));
  EXPECT_EQ(testing::read_file(root() / "current/share/readme.txt"), "a release\n");
  EXPECT_EQ(fs::read_symlink(root() / "current/share/link.txt"), "readme.txt");
  EXPECT_TRUE(fs::exists(root() / "versions/old/bin/veltora"));
  // Read without waiting: the instance's record has to be complete by the time the program exits.
  EXPECT_EQ(testing::read_file(dir.path() / "instance-term"), "term\n");
  // The new program runs on after apply() has returned, so its record may still be on the way;
  // reading it at once would be a race.
  ASSERT_TRUE(wait_for_file(dir.path() / "new-started"));
  EXPECT_EQ(testing::read_file(dir.path() / "new-started"), "started \n");
  EXPECT_FALSE(fs::exists(dir.path() / "old-started"));
  // Nothing of the staging is left beside the releases.
  std::vector<std::string> versions;
  for (const auto& e : fs::directory_iterator(root() / "versions")) versions.push_back(e.path().filename().string());
  // Directory order is unspecified. After sorting, the digest name comes first, since hex digits
  // sort before the "o" of "old".
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{digest.substr(0, 12), "old"}));

  // The same release again is refused: it is already the current one.
  EXPECT_EQ(apply(archive, digest, instance.pid()).exit_code, 1);
}

TEST_F(ApplyUpdate, EveryUnsafeOrWrongArchiveKeepsTheOldReleaseAndStartsNothing) {
  const fs::path started = dir.path() / "new-started";
  // The extra entry joins a complete stub release, so a refusal cannot come from a missing
  // bin/veltora.
  auto release_with = [&](ArchiveEntry extra) {
    auto entries = test::stub_release(started);
    entries.push_back(std::move(extra));
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;  // prefix
    // Replaces the digest by 64 letters "a", which is well formed and so gets past the option
    // parser; it fails only when compared with the archive.
    bool wrong_digest = false;
  };
  // In "share/../../escaped.txt" the first ".." returns to the top of the tree and the second
  // leaves it. The link share/out does the same, as its target counts from share. A hard link is
  // refused although bin/veltora lies inside the tree.
  const std::vector<Case> cases = {
      {"parent entry", release_with({.name = "../escaped.txt", .content = "x"}), "更新包含不安全的条目: ../escaped.txt"},
      {"parent inside a name", release_with({.name = "share/../../escaped.txt", .content = "x"}), "更新包含不安全的条目: "},
      {"absolute entry", release_with({.name = (dir.path() / "escaped.txt").string(), .content = "x"}), "更新包含不安全的条目: "},
      {"link out of the tree", release_with({.name = "share/out", .link = "../../escaped.txt"}), "更新包含不安全的条目: share/out"},
      {"absolute link", release_with({.name = "share/etc", .link = "/etc"}), "更新包含不安全的条目: share/etc"},
      {"hard link", release_with({.name = "share/hard", .link = "bin/veltora", .hard = true}), "更新包含不安全的条目: share/hard"},
      {"no program", {{.name = "share/readme.txt", .content = "x"}}, "更新包中没有可运行的 bin/veltora"},
      {"program not executable", {{.name = "bin/veltora", .content = "x", .mode = 0644}}, "更新包中没有可运行的 bin/veltora"},
      {"other digest", test::stub_release(started), "更新包校验失败（sha256 不匹配）", true},
  };
  // One instance and one installation serve all the cases, so each refusal must leave them as they
  // were for the next; the instance is checked once at the end.
  RunningInstance instance(dir.path() / "instance-term");
  for (const auto& c : cases) {
    const fs::path archive = dir.path() / "release.tar.xz";
    test::write_release_archive(archive, c.entries);
    const std::string digest = c.wrong_digest ? std::string(64, 'a') : digest_of(archive);
    const auto outcome = apply(archive, digest, instance.pid());
    EXPECT_EQ(outcome.exit_code, 1) << c.name;
    EXPECT_TRUE(outcome.error.starts_with(c.error)) << c.name << ": " << outcome.error;
    EXPECT_EQ(current(), "versions/old") << c.name;
    // A single entry can only be `old`, so neither a new release nor a staging folder remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "versions"), fs::directory_iterator()), 1) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt")) << c.name;
  }
  // Not an archive, a link to one, or nothing at all.
  const fs::path garbage = dir.path() / "garbage.tar.xz";
  // The digest passed for this file is its real one, so the refusal comes from unpacking and not
  // from the comparison.
  testing::write_file(garbage, std::string(4096, 'g'));
  EXPECT_TRUE(apply(garbage, digest_of(garbage), instance.pid()).error.starts_with("解压更新包失败: "));
  const fs::path good = dir.path() / "good.tar.xz";
  test::write_release_archive(good, test::stub_release(started));
  fs::create_symlink(good, dir.path() / "link.tar.xz");
  // The digest is that of the link's target and would match if the link were followed. The link
  // itself is refused, with the same text as a file that does not exist.
  EXPECT_EQ(apply(dir.path() / "link.tar.xz", digest_of(good), instance.pid()).error, "安装文件不存在\n");
  EXPECT_EQ(apply(dir.path() / "none.tar.xz", digest_of(good), instance.pid()).error, "安装文件不存在\n");
  // A malformed command line is refused before anything is read.
  EXPECT_EQ(apply(good, "xyz", instance.pid()).exit_code, 2);

  // While another update holds the installation, a second one is refused.
  {
    // The lock belongs to this open file, so the program, opening update.lock on its own, finds it
    // taken. Closing the descriptor releases it.
    const int lock = ::open((root() / "update.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(apply(good, digest_of(good), instance.pid()).error, "更新正在进行中\n");
    ::close(lock);
  }

  EXPECT_EQ(current(), "versions/old");
  EXPECT_TRUE(instance.alive());
  EXPECT_FALSE(fs::exists(dir.path() / "instance-term"));
  // A start that must not happen gives no event to wait for; the pause gives a wrongly started
  // program time to write its record.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(started));
  EXPECT_FALSE(fs::exists(dir.path() / "old-started"));
}

TEST(UpdateInstallation, OnlyAnInstallationThisUserCanWriteIsUpdated) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "install";
  fs::create_directories(dir.path() / "bin");
  // A program of the per-user installation, or one in a folder the user may write.
  EXPECT_EQ(installation_problem(root / "versions/abc/bin/veltora", root), "");
  EXPECT_EQ(installation_problem(dir.path() / "bin/veltora", root), "");
  // The check has a side effect: `install` did not exist before, and now it holds `versions`.
  EXPECT_TRUE(fs::is_directory(root / "versions"));
  // A root that cannot be made.
  testing::write_file(dir.path() / "file", "x");
  // A folder cannot be made below a regular file, even by root, so this stands before the skip
  // that ends the test for root.
  EXPECT_TRUE(installation_problem(dir.path() / "bin/veltora", dir.path() / "file/install").starts_with("无法创建安装目录 "));
  // A system-wide program: only a user without the right to write there sees it.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  EXPECT_EQ(installation_problem("/usr/bin/veltora", root),
            "当前程序安装在 /usr/bin，本用户无法写入，请通过系统的软件包管理器更新");
}

TEST(ApplyUpdateOptions, OnlyTheFullCommandLineIsAccepted) {
  // The argv built here has no closing null pointer, so the parser has to go by the count. The
  // pointers lead into `args`, which lives until the lambda returns.
  auto parse = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parse_apply_options(static_cast<int>(argv.size()), argv.data());
  };
  // Upper-case hex digits are accepted as a digest, as the good command line shows.
  const std::string digest(64, 'A');
  EXPECT_FALSE(parse({"veltora", "--headless"}).has_value());
  EXPECT_FALSE(parse({"veltora"}).has_value());
  const auto good = parse({"veltora", "--apply-update", "/a b/u.tar.xz", "--sha256", digest, "--wait-pid", "42", "--restart"});
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->archive, "/a b/u.tar.xz");
  EXPECT_EQ((*good)->wait_pid, 42);
  EXPECT_TRUE((*good)->restart);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"veltora", "--apply-update"},
           {"veltora", "--apply-update", "u", "--sha256", digest},
           {"veltora", "--apply-update", "u", "--sha256", "abc", "--wait-pid", "1"},
           {"veltora", "--apply-update", "u", "--sha256", digest, "--wait-pid", "-3"},
           {"veltora", "--apply-update", "u", "--sha256", digest, "--wait-pid", "1x"},
           {"veltora", "--apply-update", "u", "--sha256", digest, "--wait-pid", "1", "--shell", "x"}}) {
    const auto parsed = parse(bad);
    // The result has two layers. The outer one is empty for ordinary arguments such as --headless;
    // here it must be set and the inner one false, so that a malformed update command is not taken
    // for an ordinary start.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(*parsed) << bad.size();
  }
}

}  // namespace
}  // namespace veltora::updates

#endif
