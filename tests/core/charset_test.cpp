#include "core/charset.h"

#include <gtest/gtest.h>

namespace {

using veltora::decode_body_text;

TEST(Charset, BodiesDecodeByTheNamedCharset) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* content_type;
    std::string text;
  };
  const Case cases[] = {
      {"no charset reads UTF-8", "Disallow: /中", "text/plain", "Disallow: /中"},
      {"gbk label reads GB18030", "\xD6\xD0\xCE\xC4", "text/plain; charset=GBK", "中文"},
      {"gb2312 label, quoted", "\xD6\xD0", "text/plain;charset=\"gb2312\"", "中"},
      {"four-byte GB18030 sequence under the gbk label", "\x81\x30\x81\x30", "text/plain; charset=gbk", "\xC2\x80"},
      {"latin1 label reads windows-1252", "caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "café €"},
      {"Shift_JIS", "\x93\xFA\x96\x7B", "text/plain; charset=shift_jis", "日本"},
      {"unknown label reads UTF-8", "ok", "text/plain; charset=no-such-thing", "ok"},
      {"UTF-8 BOM removed", "\xEF\xBB\xBFUser-agent: *", "text/plain; charset=gbk", "User-agent: *"},
      {"UTF-16LE BOM wins over the label", std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-8", "hi"},
      // one U+FFFD per maximal ill-formed subsequence
      {"truncated three-byte sequence", "a\xE4\xB8z", "text/plain", "a\xEF\xBF\xBDz"},
      {"two stray continuation bytes", "a\x80\x80z", "text/plain", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"invalid GB18030 byte", "\xD6\xD0\xFF", "text/plain; charset=gbk", "中\xEF\xBF\xBD"},
      {"replacement encoding", "anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.name;
}

TEST(Charset, CharsetParameterIsFoundAmongOthers) {
  EXPECT_EQ(veltora::content_type_charset("text/plain; format=flowed; CHARSET = \"UTF-8\" "), "utf-8");
  EXPECT_EQ(veltora::content_type_charset("text/plain"), "");
}

}  // namespace
