#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/version.h"
#include "shell/data_dir.h"
#include "shell/logging.h"
#include "shell/panic_log.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", veltora::kVersion);
      return 0;
    }
  }
  veltora::logging::init_logging();
  veltora::DataDirResult data_dir = veltora::resolve_data_dir();
  if (data_dir.ok()) {
    VLOG_INFO("veltora_lib", "[Boot] Veltora v{} 数据目录 {}", veltora::kVersion, data_dir.path->string());
  }
  veltora::install_panic_hook();
  return 0;
}
