#include <cstdio>
#include <cstring>

#include "core/version.h"
#include "shell/logging.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", veltora::kVersion);
      return 0;
    }
  }
  // Standard output carries this program's answers, so log lines go to standard error.
  veltora::logging::init_console_logging();
  return 0;
}
