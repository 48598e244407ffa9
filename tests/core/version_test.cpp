/*
 * Runs each of three built programs with --version and expects the captured output to be exactly
 * the shared version constant and one newline.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/version.h"
#include "support/test_support.h"

namespace {

std::string run(const std::string& command) { return veltora::testing::run_command(command).out; }

TEST(Programs, EveryProgramPrintsTheSameVersion) {
  for (const char* program : {"veltora", "cv", "cv_mcp"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(run(std::string(VELTORA_BINARY_DIR) + "/" + program + " --version"),
              std::string(veltora::kVersion) + "\n");
  }
}

}  // namespace
