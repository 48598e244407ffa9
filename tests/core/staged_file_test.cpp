#include "core/staged_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/refusal.h"
#include "support/test_support.h"
#include "support/throws.h"

namespace {

namespace fs = std::filesystem;
using veltora::StagedFile;
using veltora::StagedFileOptions;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(StagedFile, CommitRenamesIntoPlaceAndDroppingLeavesNothing) {
  veltora::testing::TempDir dir;
  const fs::path out = dir.path() / "reports";
  {
    StagedFile file(out, "a.csv");
    file.write("x,y\n");
    EXPECT_FALSE(fs::exists(out / "a.csv"));  // not visible before the rename
    EXPECT_EQ(file.commit(), out / "a.csv");
  }
  EXPECT_EQ(read_all(out / "a.csv"), "x,y\n");
  {
    StagedFile file(out, "b.csv");
    file.write("half");
  }  // a failure between write and commit
  EXPECT_FALSE(fs::exists(out / "b.csv"));
  EXPECT_EQ(entries_in(out), 1u);
}

TEST(StagedFile, FolderAndExistingFileChoices) {
  veltora::testing::TempDir dir;
  const fs::path missing = dir.path() / "missing";
  EXPECT_THROW(StagedFile(missing, "a.txt", StagedFileOptions{.create_folder = false}), std::runtime_error);
  EXPECT_FALSE(fs::exists(missing));

  std::ofstream(dir.path() / "kept.txt") << "old";
  EXPECT_TRUE(veltora::testing::throws_text<veltora::Refusal>(
      [&] { StagedFile refused(dir.path(), "kept.txt", StagedFileOptions{.replace_existing = false}); }, "File exists"));
  // A file that appears while the new one is written is still not replaced.
  StagedFile late(dir.path(), "late.txt", StagedFileOptions{.replace_existing = false});
  late.write("new");
  std::ofstream(dir.path() / "late.txt") << "first";
  EXPECT_THROW(late.commit(), std::runtime_error);
  EXPECT_EQ(read_all(dir.path() / "late.txt"), "first");

  StagedFile replacing(dir.path(), "kept.txt");
  replacing.write("new");
  replacing.commit();
  EXPECT_EQ(read_all(dir.path() / "kept.txt"), "new");
}

}  // namespace
