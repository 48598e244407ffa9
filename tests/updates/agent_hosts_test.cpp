// The agent-host entry written into other programs' configuration files, and what the status
// reads back from them: real files in a temporary folder, compared with Python's own sorted writer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/staged_file.h"
#include "support/test_support.h"
#include "updates/agent_hosts.h"

namespace veltora::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::shell_quote;
using testing::write_file;

// Each merge case writes a starting file, calls merge_mcp_server_entry and checks that the parsed
// document is the expected one, that the bytes equal what python3 prints, and that a second call
// reproduces them. A refused merge must instead return a message and leave the content and the
// folder listing as they were. Separate tests cover a folder in place of the file, a size above
// the cap, a symlink and a failing write, and the last one reads entries back through
// host_config_has_entry. kCommand holds non-ASCII characters, so successful merges also show that
// these are written unescaped.
constexpr const char* kCommand = "/opt/维尔/bin/cv_mcp";


// What Python's json.tool makes of the file: the reference for member order, indentation,
// escapes and number forms.
std::string python_sorted(const fs::path& file) {
  // Standard error joins the captured output, so a missing interpreter or a parse failure appears
  // as text in the byte comparison instead of an empty string.
  const std::string command =
      "python3 -m json.tool --sort-keys --indent 2 --no-ensure-ascii " + shell_quote(file.string()) + " 2>&1";
  return testing::run_command(command).out;
}

// The doubled braces make an object, because the inner list is a pair whose first item is a
// string. With command as the only member, a comparison fails if args or env of an older entry
// survive the merge.
json entry() { return {{"command", kCommand}}; }

// The error text picks the half of the loop that runs: when it is set, `after` is ignored, hence
// the nullptr in those rows. Otherwise `after` may leave out the veltora entry, since the loop
// adds it under the section that `nested` selects.
struct MergeCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file (nor folder)
  bool nested;
  std::string error;  // the whole text, or its beginning when it ends with "："
  json after;         // the document written, when there is no error
};

TEST(MergeMcpServerEntry, EveryFileShapeGivesTheDocumentOrTheTextAndFailuresChangeNothing) {
  const MergeCase cases[] = {
      {"new file and folder", std::nullopt, false, "", {{"mcpServers", {{"veltora", entry()}}}}},
      {"new nested file", std::nullopt, true, "", {{"mcp", {{"servers", {{"veltora", entry()}}}}}}},
      {"other servers and members kept, sorted",
       R"({"zeta":{"b":1,"a":[1.5,2e-7,12345678901234,true,null,"\u0001\"\\"]},"mcpServers":{"other":{"command":"x","args":["-v"]},"Alpha":{}},"名字":"值"})",
       false, "",
       json::parse(R"({"zeta":{"b":1,"a":[1.5,2e-7,12345678901234,true,null,"\u0001\"\\"]},"mcpServers":{"other":{"command":"x","args":["-v"]},"Alpha":{}},"名字":"值"})")},
      {"nested mcp without servers", R"({"mcp":{"enabled":true},"theme":"dark"})", true, "",
       json::parse(R"({"mcp":{"enabled":true},"theme":"dark"})")},
      {"nested mcp a string", R"({"mcp":"off"})", true, "宿主配置的 mcp 字段不是对象", nullptr},
      {"flat section an array", R"({"mcpServers":[]})", false, "宿主配置的 mcpServers 字段不是对象", nullptr},
      {"nested servers a number", R"({"mcp":{"servers":3}})", true, "servers 字段不是对象", nullptr},
      {"byte-order mark dropped", "\xEF\xBB\xBF{\"a\":1}", false, "", {{"a", 1}}},
      {"white space only", " \n\t\r\n", false, "", json::object()},
      {"empty file", "", true, "", json::object()},
      {"array root", "[1,2]", false, "宿主配置根节点不是 JSON 对象", nullptr},
      {"comment", "{\n  // mine\n  \"a\": 1\n}", false, "宿主配置不是合法 JSON：", nullptr},
      {"trailing comma", R"({"a":1,})", false, "宿主配置不是合法 JSON：", nullptr},
      {"old entry with arguments replaced",
       R"({"mcpServers":{"veltora":{"command":"/old/cv_mcp","args":["--x"],"env":{"K":"v"}},"keep":{"command":"k"}}})",
       false, "", json::parse(R"({"mcpServers":{"keep":{"command":"k"}}})")},
      {"not UTF-8", "{\"a\":\"\xFF\xFE\"}", false, "读取宿主配置失败：", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / ".host" / "cli" / "config.json";
    // With nullopt even the parent folders are missing, so the merge has to create them. An empty
    // string is different: it writes a zero-length file, which counts as existing.
    if (c.before) {
      fs::create_directories(file.parent_path());
      write_file(file, *c.before);
    }
    auto merged = merge_mcp_server_entry(file, kCommand, c.nested);
    if (!c.error.empty()) {
      ASSERT_FALSE(merged);
      // A text ending in the full-width colon is a prefix, and the parser or reader detail after
      // it is required to be there without fixing its wording.
      if (c.error.ends_with("：")) {
        EXPECT_TRUE(merged.error().starts_with(c.error)) << merged.error();
        EXPECT_GT(merged.error().size(), c.error.size());
      } else {
        EXPECT_EQ(merged.error(), c.error);
      }
      // Dereferencing `before` relies on each row with an error also giving a content; a refusal
      // row with nullopt would be undefined behaviour.
      EXPECT_EQ(read_file(file), *c.before);
      // The folder held config.json alone, so a temporary file left behind would make this count
      // 2.
      EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
      continue;
    }
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->path, file.string());
    EXPECT_EQ(merged->created, !c.before.has_value());
    // operator[] creates the levels that are missing: {"mcp":{"enabled":true},"theme":"dark"}
    // gains mcp.servers.veltora and keeps its two members. For the rows that already list the
    // entry the assignment changes nothing.
    json expected = c.after;
    if (c.nested) {
      expected["mcp"]["servers"]["veltora"] = entry();
    } else {
      expected["mcpServers"]["veltora"] = entry();
    }
    const std::string written = read_file(file);
    EXPECT_EQ(json::parse(written), expected) << written;
    // Equality of parsed documents ignores member order and spacing, so the bytes are compared
    // too. Python sorts the written file itself, hence the two texts agree only if the file was
    // already sorted, indented by two and closed with a newline.
    EXPECT_EQ(written, python_sorted(file));
    EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));

    // A second call reads its own output back and writes the same bytes.
    auto again = merge_mcp_server_entry(file, kCommand, c.nested);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->created);
    EXPECT_EQ(read_file(file), written);
  }
}

TEST(MergeMcpServerEntry, AFileThatCannotBeReadIsNeverReplaced) {
  TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  fs::create_directories(file / "inside");  // exists, but is no readable file
  auto merged = merge_mcp_server_entry(file, kCommand, false);
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().starts_with("读取宿主配置失败：")) << merged.error();
  // The folder is not empty, so finding its content again shows that nothing was removed or
  // renamed over it.
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// A huge host file (sparse here: its size is what counts) is refused before a byte is read.
TEST(MergeMcpServerEntry, AnOversizedFileIsNeitherReadNorRewritten) {
  TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  write_file(file, R"({"mcpServers":{"veltora":{"command":"x"}}})");
  // The size becomes 314572800 bytes. Extending fills with zero bytes, so the file still begins
  // with the JSON text that names a veltora entry.
  fs::resize_file(file, 300ull << 20);
  // Taken after the resize, which changes the modification time itself; an equal time later means
  // that the merge wrote nothing.
  const auto written_at = fs::last_write_time(file);
  auto merged = merge_mcp_server_entry(file, kCommand, false);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "读取宿主配置失败：" + std::string(kHostConfigTooLarge));
  EXPECT_EQ(fs::file_size(file), 300ull << 20);
  EXPECT_EQ(fs::last_write_time(file), written_at);
  EXPECT_FALSE(host_config_has_entry(file).installed);

  // At the cap it is read and merged.
  const std::string body = R"({"mcpServers":{}})";
  // The 17 bytes of text are padded with kMaxHostConfigBytes - 17 spaces. White space after the
  // root keeps the JSON valid, and the file ends up exactly at the cap, which is therefore
  // inclusive.
  write_file(file, body + std::string(kMaxHostConfigBytes - body.size(), ' '));
  merged = merge_mcp_server_entry(file, kCommand, false);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(json::parse(read_file(file))["mcpServers"]["veltora"], entry());
}

TEST(MergeMcpServerEntry, ASymlinkedFileIsWrittenThroughToItsTargetAndKeepsItsMode) {
  TempDir dir;
  const fs::path real = dir.path() / "dotfiles" / "settings.json";
  fs::create_directories(real.parent_path());
  write_file(real, R"({"mcpServers":{"a":{"command":"a"}}})");
  // Mode 0600 is narrower than what a new file usually gets, so a rewrite that forgets to carry
  // the mode over is noticed below.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = dir.path() / ".qwen" / "settings.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);

  auto merged = merge_mcp_server_entry(link, kCommand, false);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_FALSE(merged->created);
  // symlink_status looks at the link itself, whereas status, used for the mode below, follows it.
  // Renaming a new file over the link would fail here and leave the real file with its old
  // content.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(json::parse(read_file(real))["mcpServers"]["veltora"], entry());
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

#ifdef VELTORA_TEST_HOOKS
TEST(MergeMcpServerEntry, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  const std::string before = R"({"mcpServers":{"mine":{"command":"/usr/bin/mine","args":["--long-argument-list"]}}})";
  write_file(file, before);
  // The hook affects the whole process, so it is cleared right after the merge and before the
  // first ASSERT, which could leave the test early and let later tests fail.
  test_hooks::fail_staged_writes_after(10);
  auto merged = merge_mcp_server_entry(file, kCommand, false);
  test_hooks::fail_staged_writes_after(std::nullopt);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "写入配置失败：磁盘空间不足，请清理磁盘后重试：No space left on device");
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
}
#endif

TEST(HostConfigHasEntry, EitherLayoutCountsForEveryHostAndOnlyAnObjectEntry) {
  // The two flags have different sources: `detected` needs just the folder, `installed` needs a
  // parsable file with an object as the entry. A folder without a file therefore gives true and
  // false.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool folder;                         // the file's folder exists
    bool detected;
    bool installed;
  };
  // A malformed section does not hide the other one: in the third row mcp.servers is an array, yet
  // the entry under mcpServers counts. An empty object is enough as an entry, a string is not.
  const Case cases[] = {
      {"nested layout", R"({"mcp":{"servers":{"veltora":{"command":"x"}}}})", true, true, true},
      {"flat layout", R"({"mcpServers":{"veltora":{"command":"x"}}})", true, true, true},
      {"both, nested broken", R"({"mcp":{"servers":[]},"mcpServers":{"veltora":{}}})", true, true, true},
      {"entry a string", R"({"mcpServers":{"veltora":"x"},"mcp":{"servers":{"veltora":"x"}}})", true, true, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"mcpServers\":{\"veltora\":{}}}", true, true, true},
      {"other server only", R"({"mcpServers":{"other":{}}})", true, true, false},
      {"invalid JSON", R"({"mcpServers":{"veltora":{}},})", true, true, false},
      {"array root", R"([{"mcpServers":{"veltora":{}}}])", true, true, false},
      {"folder without file", std::nullopt, true, true, false},
      {"no folder", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / ".zcode" / "cli" / "config.json";
    if (c.folder) fs::create_directories(file.parent_path());
    if (c.content) write_file(file, *c.content);
    const auto state = host_config_has_entry(file);
    EXPECT_EQ(state.config_path, file.string());
    EXPECT_EQ(state.detected, c.detected);
    EXPECT_EQ(state.installed, c.installed);
  }
  // Having no path is a valid argument and gives an unset config_path with both flags false.
  const auto none = host_config_has_entry(std::nullopt);
  EXPECT_FALSE(none.config_path || none.detected || none.installed);
}

}  // namespace
}  // namespace veltora::updates
