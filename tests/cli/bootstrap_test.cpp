// The database bootstrap as an agent meets it: the real cv_mcp over pipes, one tools/call per case.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "database/pool.h"
#include "mcp_child.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

namespace fs = std::filesystem;
using veltora::testing::TempDir;

void run_sql(const fs::path& db_path, const std::string& sql) {
  auto pool = db::DbPool::open(db::PoolOptions::read_write(db_path));
  pool.acquire()->exec_script(sql);
  pool.close();
}

const std::string kStartApp = "——请先启动Veltora主程序完成初始化";

TEST(Bootstrap, FindsChecksAndExplainsTheDatabase) {
  TempDir made;
  make_database(made.path());
  const fs::path made_db = made.path() / "veltora" / "corvane.db";

  struct Case {
    const char* name;
    // Prepares the base folder B (VLTR_DATA_DIR unless the case says otherwise).
    std::function<void(const fs::path& base)> prepare;
    std::string text;     // expected tool text; "{db}" stands for B/veltora/corvane.db, "{base}" for B
    bool is_error;
    bool warns = false;   // the newer-schema line on standard error
  };
  auto copy_db = [&](const fs::path& base) {
    fs::create_directories(base / "veltora");
    fs::copy_file(made_db, base / "veltora" / "corvane.db");
  };
  auto at_version = [&](const std::string& sql) {
    return [&, sql](const fs::path& base) {
      copy_db(base);
      run_sql(base / "veltora" / "corvane.db", sql);
    };
  };
  const std::string unknown = "未知工具：no_such_tool（tools/list 查看可用工具）";  // past the bootstrap
  const Case cases[] = {
      {"no database", [](const fs::path&) {}, "未找到数据库（{db}、{base}/corvane.db）" + kStartApp, true},
      {"schema 22", copy_db, unknown, true},
      {"legacy folder holds the file",
       [](const fs::path& base) {
         fs::create_directories(base / "corvane");
         veltora::testing::write_file(base / "corvane" / "corvane.db", "x");
       },
       "检测到旧版数据目录（corvane）——请先启动一次Veltora主程序，完成自动迁移后再使用本工具", true},
      {"legacy folder without the file",
       [](const fs::path& base) {
         fs::create_directories(base / "corvane");
         veltora::testing::write_file(base / "corvane" / "other.txt", "x");
       },
       "未找到数据库（{db}、{base}/corvane.db）" + kStartApp, true},
      // Nothing is being upgraded there: the text says what stands in the database's place.
      {"a folder at the database path",
       [](const fs::path& base) { fs::create_directories(base / "veltora" / "corvane.db"); },
       "数据库文件不是普通文件（{db}）——请检查数据目录中的 corvane.db", true},
      {"a FIFO at the database path",  // opening it would wait for a writer forever
       [](const fs::path& base) {
         fs::create_directories(base / "veltora");
         ASSERT_EQ(::mkfifo((base / "veltora" / "corvane.db").c_str(), 0600), 0);
       },
       "数据库文件不是普通文件（{db}）——请检查数据目录中的 corvane.db", true},
      {"a link to a device at the database path",
       [](const fs::path& base) {
         fs::create_directories(base / "veltora");
         fs::create_symlink("/dev/null", base / "veltora" / "corvane.db");
       },
       "数据库文件不是普通文件（{db}）——请检查数据目录中的 corvane.db", true},
      {"schema 21", at_version("DELETE FROM schema_migrations WHERE version = 22"),
       "数据库版本落后（库 21 < 工具 22）——请先启动Veltora主程序完成自动升级", true},
      {"empty migration table", at_version("DELETE FROM schema_migrations"),
       "数据库版本落后（库 0 < 工具 22）——请先启动Veltora主程序完成自动升级", true},
      {"no migration table", at_version("DROP TABLE schema_migrations"),
       "数据库版本落后（库 0 < 工具 22）——请先启动Veltora主程序完成自动升级", true},
      {"schema 23",
       at_version("INSERT INTO schema_migrations SELECT 23, description, installed_on, success, checksum, "
                  "execution_time FROM schema_migrations WHERE version = 22"),
       unknown, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    c.prepare(base.path());
    McpChild child({{"VLTR_DATA_DIR", base.path().string()}});
    auto got = child.call_tool("no_such_tool");
    std::string expected = c.text;
    if (auto at = expected.find("{db}"); at != std::string::npos) {
      expected.replace(at, 4, (base.path() / "veltora" / "corvane.db").string());
    }
    if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, base.path().string());
    if (expected.ends_with("：")) {
      EXPECT_TRUE(got.text.starts_with(expected) && got.text.size() > expected.size()) << got.text;
    } else {
      EXPECT_EQ(got.text, expected);
    }
    EXPECT_EQ(got.is_error, c.is_error);
    auto ended = child.finish();
    EXPECT_EQ(ended.status, 0);
    const std::string warning = "[cv] 提示：数据库版本（23）新于本工具内嵌口径（22），建议升级Veltora后重新分发本工具。\n";
    EXPECT_EQ(ended.err.find(warning) != std::string::npos, c.warns) << ended.err;
    // Nothing is created or moved by a console program.
    if (c.text.starts_with("未找到")) {
      EXPECT_FALSE(fs::exists(base.path() / "veltora"));
    }
  }
}

TEST(Bootstrap, TheBaseFolderComesFromTheEnvironment) {
  TempDir work;  // the working directory, for VLTR_DATA_DIR set to the empty text
  make_database(work.path());
  TempDir xdg;   // the per-user folder, for VLTR_DATA_DIR unset or not UTF-8
  make_database(xdg.path());
  const std::string unknown = "未知工具：no_such_tool（tools/list 查看可用工具）";

  struct Case {
    const char* name;
    std::optional<std::string> data_dir;
    std::string text;
  };
  const Case cases[] = {
      {"empty: the working directory", "", unknown},
      {"unset: the per-user folder", std::nullopt, unknown},
      {"not UTF-8: the per-user folder", std::string("/nowhere\xff"), unknown},
      // The data folder itself is found as well as the folder above it; both places are named.
      {"the data folder itself", (xdg.path() / "veltora").string(), unknown},
      {"a folder without a database", "/nonexistent-veltora-base",
       "未找到数据库（/nonexistent-veltora-base/veltora/corvane.db、/nonexistent-veltora-base/corvane.db）" + kStartApp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpChild child({{"VLTR_DATA_DIR", c.data_dir}, {"XDG_DATA_HOME", xdg.path().string()}}, work.path());
    EXPECT_EQ(child.call_tool("no_such_tool").text, c.text);
    EXPECT_EQ(child.finish().status, 0);
  }
  // Without any usable base folder.
  McpChild lost({{"VLTR_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(lost.call_tool("no_such_tool").text, "无法定位系统应用数据目录");
  EXPECT_EQ(lost.finish().status, 0);
}

TEST(Bootstrap, AFailedBootstrapIsRetriedAndASuccessfulOneKept) {
  TempDir made;
  make_database(made.path());
  TempDir base;
  McpChild child({{"VLTR_DATA_DIR", base.path().string()}});
  EXPECT_TRUE(child.call_tool("no_such_tool").text.starts_with("未找到数据库"));

  fs::create_directories(base.path() / "veltora");
  fs::copy_file(made.path() / "veltora" / "corvane.db", base.path() / "veltora" / "corvane.db");
  EXPECT_EQ(child.call_tool("no_such_tool").text, "未知工具：no_such_tool（tools/list 查看可用工具）");

  // Kept: a schema downgrade behind its back is not looked at again.
  run_sql(base.path() / "veltora" / "corvane.db", "DELETE FROM schema_migrations");
  EXPECT_EQ(child.call_tool("no_such_tool").text, "未知工具：no_such_tool（tools/list 查看可用工具）");
  EXPECT_EQ(child.finish().status, 0);
}

}  // namespace
}  // namespace veltora::cli::test
