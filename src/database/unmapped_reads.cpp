/*
 * Switches a connection's memory map off on construction and sets the size it read back on
 * destruction.
 */
#include "database/unmapped_reads.h"

#include <fmt/format.h>

#include "core/log.h"

namespace veltora::db {

UnmappedReads::UnmappedReads(Connection& conn) : conn_(conn) {
  {
    auto st = conn_.prepare("PRAGMA mmap_size");
    if (st.step()) size_ = st.int64(0);
  }
  if (size_ > 0) conn_.exec_script("PRAGMA mmap_size = 0");
}

UnmappedReads::~UnmappedReads() {
  // Zero means no map was on, so the constructor changed nothing.
  if (size_ <= 0) return;
  try {
    conn_.exec_script(fmt::format("PRAGMA mmap_size = {}", size_));
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::database", "[Database] 内存映射恢复失败: {}", e.what());
  }
}

}  // namespace veltora::db
