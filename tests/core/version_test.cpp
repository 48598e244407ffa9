#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/version.h"

namespace {

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

TEST(Programs, EveryProgramPrintsTheSameVersion) {
  for (const char* program : {"veltora", "cv", "cv_mcp"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(run(std::string(VELTORA_BINARY_DIR) + "/" + program + " --version"),
              std::string(veltora::kVersion) + "\n");
  }
}

}  // namespace
