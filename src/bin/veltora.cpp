#include <cstdio>

#include "shell/logging.h"
#include "shell/run.h"
#include "updates/installation.h"

int main(int argc, char** argv) {
  // Started by install_update to put a downloaded release in place; never serves.
  if (auto apply = veltora::updates::parse_apply_options(argc, argv)) {
    if (!*apply) {
      std::fprintf(stderr, "%s\n", apply->error().c_str());
      return 2;
    }
    veltora::logging::init_logging();
    return veltora::updates::run_apply_update(apply->value());
  }
  veltora::run(argc, argv);
}
