#include "core/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Kept both: a taken name stays, the new file goes in numbered, its temporary is private from the start.
TEST(StagedFile, NumberedWhenTakenAndPrivateWhileWritten) {
  veltora::testing::TempDir dir;
  std::ofstream(dir.path() / "q.xlsx") << "first";
  std::ofstream(dir.path() / "q (2).xlsx") << "second";
  std::ofstream(dir.path() / "notes") << "plain";
  const StagedFileOptions keep{.replace_existing = false, .number_when_taken = true, .mode = 0600};
  StagedFile file(dir.path(), "q.xlsx", keep);
  struct stat st {};
  ASSERT_EQ(::stat(file.staging_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  file.write("third");
  EXPECT_EQ(file.commit(), dir.path() / "q (3).xlsx");
  EXPECT_EQ(read_all(dir.path() / "q.xlsx"), "first");
  EXPECT_EQ(read_all(dir.path() / "q (2).xlsx"), "second");
  EXPECT_EQ(read_all(dir.path() / "q (3).xlsx"), "third");
  ASSERT_EQ(::stat((dir.path() / "q (3).xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  StagedFile bare(dir.path(), "notes", keep);
  EXPECT_EQ(bare.commit(), dir.path() / "notes (2)");
}

// Paths the user typed for an export: what is refused, with which text, and that nothing is written then.
TEST(ChosenOutputFile, OnlyAbsolutePathsToRegularTargetsWithoutControlCharacters) {
  veltora::testing::TempDir dir;
  const fs::path fifo = dir.path() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.md");
  fs::create_symlink("/dev/null", dir.path() / "null-link.md");
  const std::string base = dir.path().string();
  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {"", "未指定保存路径"},
      {"out.md", "保存路径必须是绝对路径：out.md"},
      {"./reports/out.md", "保存路径必须是绝对路径：./reports/out.md"},
      {base + "/a\nb.md", "保存路径不能包含换行等控制字符"},
      {base + "/a\rb.md", "保存路径不能包含换行等控制字符"},
      {base + "/", "保存路径缺少文件名：" + base + "/"},
      {base + "/..", "保存路径缺少文件名：" + base + "/.."},
      {fifo.string(), "目标不是普通文件（如管道或设备），不会覆盖：" + fifo.string()},
      {"/dev/null", "目标不是普通文件（如管道或设备），不会覆盖：/dev/null"},
      {base + "/folder.md", "目标是文件夹，不会覆盖：" + base + "/folder.md"},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(veltora::testing::throws_text<veltora::Refusal>([&] { veltora::chosen_output_file(c.path); }, c.error))
        << c.path;
  }
  const auto chosen = veltora::chosen_output_file(base + "/报告.md");
  EXPECT_EQ(chosen.dir, dir.path());
  EXPECT_EQ(chosen.name, "报告.md");
  // A link is replaced itself; what it points to is never written.
  EXPECT_EQ(veltora::chosen_output_file((dir.path() / "null-link.md").string()).name, "null-link.md");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// Whatever the caller, a staged file never replaces a FIFO, device or folder, also one that appears
// while it is written.
TEST(StagedFile, NeverReplacesWhatIsNoRegularFile) {
  veltora::testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
  EXPECT_THROW(StagedFile(dir.path(), "pipe.txt"), veltora::Refusal);
  StagedFile late(dir.path(), "late.txt");
  late.write("new");
  ASSERT_EQ(::mkfifo((dir.path() / "late.txt").c_str(), 0600), 0);
  EXPECT_THROW(late.commit(), veltora::Refusal);
  EXPECT_EQ(fs::status(dir.path() / "late.txt").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(dir.path() / "pipe.txt").type(), fs::file_type::fifo);
}

}  // namespace
