/*
 * Runs the built desktop program as a child process and checks what a start leaves behind: exit
 * status, both output streams and the files in its data directory. Each run goes through a shell
 * with an emptied environment, so only the variables a test passes can steer it. Standard output
 * is read to its end, then the process is waited for, and only then is its error file read, so
 * that file is complete.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using veltora::testing::read_file;
using veltora::testing::TempDir;

struct ProgramRun {
  std::string out;
  std::string err;
  // Stays -1 when the pipe cannot be opened, so a failed launch is not taken for a normal exit.
  int status = -1;
};

// Starts the desktop program with a clean environment plus `env`.
ProgramRun run_veltora(const TempDir& tmp, const std::string& env) {
  fs::path err = tmp.path() / "stderr.txt";
  // The error stream goes to a file because popen in read mode hands back standard output alone.
  std::string command = "env -i " + env + " " + VELTORA_BINARY_DIR + "/veltora 2>" + err.string();
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  run.status = pclose(pipe);
  run.err = read_file(err);
  return run;
}

TEST(Boot, LogsTheBootLineAndOpensTodaysLogFile) {
  TempDir tmp;
  fs::path data = tmp.path() / "veltora";
  ProgramRun run = run_veltora(tmp, "NO_COLOR=1 XDG_DATA_HOME=" + tmp.path().string());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO veltora_lib: )"
                                                   R"(\[Boot\] Veltora v0\.1\.52 数据目录 )" +
                                                   data.string() + "\n")))
      << run.out;
  EXPECT_EQ(run.err, "");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(data / "logs")) {
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex(R"(app\.log\.\d{4}-\d\d-\d\d)")));
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(fs::exists(data / "panic.log"));
}

TEST(Boot, FilterColourAndMissingDataDirectory) {
  TempDir tmp;
  std::string xdg = "XDG_DATA_HOME=" + tmp.path().string();
  EXPECT_EQ(run_veltora(tmp, "NO_COLOR=1 VLTR_LOG=warn " + xdg).out, "");
  EXPECT_NE(run_veltora(tmp, "NO_COLOR= " + xdg).out.find("\x1b["), std::string::npos);  // empty: colour

  ProgramRun homeless = run_veltora(tmp, "NO_COLOR=1");
  EXPECT_EQ(homeless.status, 0);
  EXPECT_EQ(homeless.out, "");  // no data directory: no boot line, and nothing says why
  EXPECT_EQ(homeless.err, "");
}

}  // namespace
