#pragma once
// The whole life of the `veltora` process: logging, the boot line, the fault record, the single-instance
// lock, the database start-up run to completion (a database another program holds ends the start),
// the managed values (only when it succeeded), the bridge server, the setup hook's service steps, then
// serving until the process is asked to end.

namespace veltora {

// Parses the command line (--headless, --port N, --version) and runs; ends the process itself.
[[noreturn]] void run(int argc, char** argv);

}  // namespace veltora
