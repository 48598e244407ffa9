#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/data_dir.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using veltora::testing::read_file;
using veltora::testing::ScopedEnv;
using veltora::testing::TempDir;
using veltora::testing::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Points the data directory's base at a fresh folder inside a temporary directory.
class DataDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path base = tmp.path() / "xdg";
  ScopedEnv xdg{"XDG_DATA_HOME", base.string()};
  fs::path data = base / "veltora";
  fs::path legacy = base / "corvane";
};

TEST_F(DataDirTest, CleanAccountCreatesPrivateFoldersAndRepeatsIdempotently) {
  auto result = veltora::resolve_data_dir();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, data);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(base), 0700u);  // missing parents are private too

  write_file(data / "corvane.db", "db");
  auto again = veltora::resolve_data_dir();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, data);
  EXPECT_EQ(read_file(data / "corvane.db"), "db");
}

TEST_F(DataDirTest, LegacyFolderIsMovedIntoPlaceOnce) {
  fs::create_directories(legacy / "logs");
  write_file(legacy / "corvane.db", "old db");
  write_file(legacy / "logs" / "app.log.2025-01-01", "line\n");

  auto result = veltora::resolve_data_dir();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, data);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(read_file(data / "corvane.db"), "old db");
  EXPECT_EQ(read_file(data / "logs" / "app.log.2025-01-01"), "line\n");
}

TEST_F(DataDirTest, WhenBothFoldersExistTheLegacyOneIsLeftAlone) {
  fs::create_directories(legacy);
  fs::create_directories(data);
  write_file(legacy / "corvane.db", "old");
  write_file(data / "corvane.db", "new");

  auto result = veltora::resolve_data_dir();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(data / "corvane.db"), "new");
  EXPECT_EQ(read_file(legacy / "corvane.db"), "old");
}

TEST_F(DataDirTest, PlainFilesInTheWay) {
  fs::create_directories(base);
  write_file(legacy, "not a folder");
  auto result = veltora::resolve_data_dir();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(read_file(legacy), "not a folder");

  fs::remove_all(data);
  write_file(data, "a file named like the data directory");
  fs::remove(legacy);
  fs::create_directories(legacy);  // would be moved if the name were free
  auto blocked = veltora::resolve_data_dir();
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "数据目录创建失败（" + data.string() + "）：File exists");
  EXPECT_TRUE(fs::is_directory(legacy));
  EXPECT_EQ(read_file(data), "a file named like the data directory");
}

TEST_F(DataDirTest, FailedMigrationNamesBothPathsAndIsRetriedLater) {
  // A dangling link at the target reads as absent but must never be replaced by the move.
  fs::create_directories(legacy);
  write_file(legacy / "corvane.db", "old");
  fs::create_symlink(tmp.path() / "nowhere", data);

  auto result = veltora::resolve_data_dir();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "数据目录迁移失败（" + legacy.string() + " -> " + data.string() + "）：File exists");
  EXPECT_TRUE(fs::is_directory(legacy));

  fs::remove(data);
  auto retried = veltora::resolve_data_dir();
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(read_file(data / "corvane.db"), "old");
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(DataDirTest, UnwritableParentGivesTheSystemErrorText) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  fs::create_directories(base);
  fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
  auto result = veltora::resolve_data_dir();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "数据目录创建失败（" + data.string() + "）：Permission denied");

  fs::permissions(base, fs::perms::owner_all);
  fs::create_directories(legacy);
  fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
  auto migration = veltora::resolve_data_dir();
  EXPECT_EQ(migration.error(),
            "数据目录迁移失败（" + legacy.string() + " -> " + data.string() + "）：Permission denied");
}

TEST(DataDirBase, FollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"rel", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto base = veltora::platform_data_base();
    EXPECT_EQ(base ? std::optional<std::string>(base->string()) : std::nullopt, c.base)
        << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(veltora::resolve_data_dir().error(), "无法定位系统应用数据目录");
}

TEST(DataDirBase, ConsoleProgramsHonourTheOverrideExactlyAsSet) {
  ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  const Case cases[] = {
      {"/srv/d", "/srv/d"},
      {" /srv/d ", " /srv/d "},  // not trimmed
      {"", ""},                  // the working directory
      {"rel/d", "rel/d"},
      {"/bad\xff", "/x/data"},   // not valid UTF-8: ignored
      {std::nullopt, "/x/data"},
  };
  for (const auto& c : cases) {
    ScopedEnv over("VLTR_DATA_DIR", c.value);
    EXPECT_EQ(veltora::console_data_base()->string(), c.base);
  }
  ScopedEnv over("VLTR_DATA_DIR", "/srv/d");
  TempDir tmp;
  ScopedEnv real_xdg("XDG_DATA_HOME", tmp.path().string());
  EXPECT_EQ(*veltora::resolve_data_dir(), tmp.path() / "veltora");  // desktop ignores it
}

}  // namespace
