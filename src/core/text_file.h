#pragma once
// Reading a whole file that must hold UTF-8 text.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "core/expected.h"

namespace veltora {

inline constexpr std::string_view kNotUtf8Text = "文件不是有效的 UTF-8 文本";

// The file's bytes when they are valid UTF-8 (a byte-order mark is kept: callers decide about it);
// otherwise the operating system's text ("No such file or directory") or kNotUtf8Text. Only regular
// files are read: a FIFO, device or folder, and the kernel's files under /proc and /sys, give
// "not a regular file". A file larger than `max_bytes` is refused with `too_large` before anything
// is read (and one that grows past it while read).
Expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                  uint64_t max_bytes = std::numeric_limits<uint64_t>::max(),
                                                  std::string_view too_large = {});

}  // namespace veltora
