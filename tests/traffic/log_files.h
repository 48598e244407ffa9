/*
 * Builds test input in memory: a log line in nginx's combined format, and a gzip-compressed copy
 * of given bytes. Compressed results can be joined end to end, because a gzip file may hold
 * several members.
 */
#pragma once
// Access-log lines and gzip members for the traffic tests.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltora::testing {

// One nginx "combined" line (without its newline).
inline std::string combined_line(std::string_view time, std::string_view request, std::string_view status,
                                 std::string_view referer, std::string_view user_agent) {
  // Fields are inserted as given, without escaping, so a quote inside one would end it early.
  std::string out = "1.2.3.4 - - [";
  out.append(time).append("] \"").append(request).append("\" ").append(status).append(" 2326 \"");
  out.append(referer).append("\" \"").append(user_agent).append("\"");
  return out;
}

inline constexpr std::string_view kBrowser = "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0";

// One complete gzip member holding `data`.
inline std::string gzip_member(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case size, so a single Z_FINISH call has room for everything and
  // must return Z_STREAM_END.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

}  // namespace veltora::testing
