#pragma once
// Writing the console programs' answers to a descriptor (standard output).

#include <string_view>

namespace veltora::cli {

// Writes every byte, retrying after signals; false once a write fails (errno tells why), such as
// a pipe whose reader is gone (SIGPIPE is ignored by the console logging set-up).
bool write_all(int fd, std::string_view bytes);

}  // namespace veltora::cli
