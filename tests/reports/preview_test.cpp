// The report preview's pure rules (names, addresses, capabilities, the page and its policy, suggested
// PDF names, file URLs) and one browser run against fake browsers written as shell scripts.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base64.h"
#include "reports/preview.h"
#include "reports/preview_pdf.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

namespace fs = std::filesystem;
using veltora::testing::read_file;
using veltora::testing::TempDir;
using veltora::testing::write_file;

TEST(ReportPreviewNames, BareReportNamesOnly) {
  // The NUL case gives its length, 15, because a plain literal would end at the NUL and test
  // "report-a" instead.
  const std::pair<std::string, bool> cases[] = {
      {"report-x.html", true},
      {"report-品牌A-20260101-080000.html", true},
      {"Report-x.html", false},        // the comparison is exact
      {"report-../x.html", false},
      {"report-a..b.html", false},     // ".." anywhere
      {"report-a/b.html", false},
      {"report-a\\b.html", false},
      {std::string("report-a\0b.html", 15), false},
      {"report-\x1b.html", false},
      {"report-\xC2\x85.html", false},  // a C1 control
      {"report-x.htm", false},
      {"x.html", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_report_name(name), ok) << name;
}

TEST(ReportPreviewNames, StrictUrlSafeBase64) {
  // Chosen so that ordinary base64 would need the symbols a URL cannot carry plainly: the bytes 8C
  // 3F 3E end in the six bits 111110, which is "+", and the 20 bytes in all would call for one "="
  // of padding.
  const std::string name = "report-品牌?>.html";
  const std::string encoded = encode_report_name(name);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
  EXPECT_EQ(decode_report_name(encoded), name);

  // "report-a.html" is 13 bytes: its last symbol carries 4 spare bits.
  const std::string short_name = encode_report_name("report-a.html");
  // Twelve bytes make 16 symbols and the thirteenth makes two more: 18 symbols, and 18 % 4 is 2.
  ASSERT_EQ(short_name.size() % 4, 2u);
  std::string spare_bits = short_name;
  // The last byte "l" (6C) leaves two zero bits for the final symbol, so that is "A". Changing it
  // to "B" sets a spare bit: a lax decoder would return the same name, giving one report two
  // addresses.
  spare_bits.back() = spare_bits.back() == 'A' ? 'B' : 'A';  // the spare bits no longer zero
  // Besides padding and spare bits: "+" and "/" belong to the ordinary alphabet, the byte FF is
  // not valid UTF-8, and a single symbol holds six bits, too few for a byte. Encoding does not
  // check the name, so decoding has to.
  const std::string refused[] = {short_name + "==", short_name + "=", spare_bits, "cmVwb3J0+", "cmVw/b3J0",
                                 encode_report_name("report-\xff.html"), "a"};
  for (const auto& text : refused) EXPECT_FALSE(decode_report_name(text)) << text;
}

TEST(ReportPreviewRoutes, OnlyALiveCapabilityForItsOwnName) {
  const std::string name = "report-acme-20260101-080000.html";
  // The paths below begin after "/report", with the capability as their first segment.
  const std::string cap = preview_capabilities().mint(name);
  const std::string other_cap = preview_capabilities().mint("report-other.html");
  const std::string name64 = encode_report_name(name);
  ASSERT_EQ(cap.size(), 32u);

  struct Case {
    std::string path;
    bool get;
    PreviewRouteKind kind;
  };
  // Extra slashes in front are tolerated, while one at the end makes the path a different one.
  // Each refused path differs from a good one in a single respect, so no other rule can be what
  // stops it.
  const Case cases[] = {
      {"/" + cap + "/" + name64, true, PreviewRouteKind::Page},
      {"///" + cap + "/" + name64, true, PreviewRouteKind::Page},
      {"/" + cap + "/" + name64 + "?print=1", true, PreviewRouteKind::Page},   // the query is ignored
      {"/" + cap + "/" + name64 + "/", true, PreviewRouteKind::NotFound},       // trailing "/"
      {"/" + cap + "/" + name64 + "==", true, PreviewRouteKind::NotFound},
      {"/" + cap + "/" + name64, false, PreviewRouteKind::NotFound},            // POST
      {"/" + other_cap + "/" + name64, true, PreviewRouteKind::NotFound},       // minted for another report
      {"/0123456789abcdef0123456789abcdef/" + name64, true, PreviewRouteKind::NotFound},  // never minted
      {"/" + cap.substr(0, 31) + "/" + name64, true, PreviewRouteKind::NotFound},
      {"/" + name64, true, PreviewRouteKind::NotFound},
      {"/" + cap + "/__save_pdf__", true, PreviewRouteKind::SavePdf},
      {"/" + cap + "/__save_pdf__?x=1", true, PreviewRouteKind::SavePdf},
      {"/" + cap + "/__save_pdf__", false, PreviewRouteKind::NotFound},
      {"/" + cap + "/__save_pdf__/", true, PreviewRouteKind::NotFound},
  };
  for (const auto& c : cases) {
    const PreviewRoute route = route_preview_path(c.path, c.get);
    EXPECT_EQ(route.kind, c.kind) << c.path;
    if (route.kind != PreviewRouteKind::NotFound) {
      // A save path carries no report name, so for those cases this shows that the name comes from
      // the capability.
      EXPECT_EQ(route.name, name) << c.path;
    }
  }

  // A capability minted for a name the rule refuses never serves it.
  const std::string bad_cap = preview_capabilities().mint("report-../x.html");
  EXPECT_EQ(route_preview_path("/" + bad_cap + "/" + encode_report_name("report-../x.html"), true).kind,
            PreviewRouteKind::NotFound);

  // Ends each live capability at once: the path that was a page above is now not found.
  preview_capabilities().forget_all();
  EXPECT_EQ(route_preview_path("/" + cap + "/" + name64, true).kind, PreviewRouteKind::NotFound);
}

TEST(ReportPreviewRoutes, OldCapabilitiesExpire) {
  // The registry is shared by the whole program, so capabilities left by earlier tests would upset
  // the count.
  preview_capabilities().forget_all();
  const std::string first = preview_capabilities().mint("report-first.html");
  // Together with the first one these make exactly kMaxLive capabilities, so nothing has been
  // dropped yet.
  for (std::size_t i = 0; i < PreviewCapabilities::kMaxLive - 1; ++i) {
    preview_capabilities().mint("report-n" + std::to_string(i) + ".html");
  }
  // Looking a capability up does not renew it: the next mint still drops this one as the oldest.
  EXPECT_EQ(preview_capabilities().lookup(first), "report-first.html");
  preview_capabilities().mint("report-one-more.html");
  EXPECT_FALSE(preview_capabilities().lookup(first));
}

// Opening previews over and over never cuts off the tab of a report still being opened: each report
// keeps one capability, and opening it again makes it the newest.
TEST(ReportPreviewRoutes, AReportKeepsItsCapabilityWhileItIsOpenedAgain) {
  preview_capabilities().forget_all();
  const std::string kept = preview_capabilities().mint("report-kept.html");
  const std::string other = preview_capabilities().mint("report-other.html");
  // If each repeat took a place of its own, a thousand of them would push out the kept report.
  for (int i = 0; i < 1000; ++i) preview_capabilities().mint("report-other.html");
  EXPECT_EQ(preview_capabilities().mint("report-other.html"), other);
  EXPECT_EQ(route_preview_path("/" + kept + "/" + encode_report_name("report-kept.html"), true).kind,
            PreviewRouteKind::Page);

  // Fills the registry: kept, other and kMaxLive - 2 more. Writing i + 2 on the left avoids an
  // unsigned subtraction that could wrap.
  for (std::size_t i = 0; i + 2 < PreviewCapabilities::kMaxLive; ++i) {
    preview_capabilities().mint("report-n" + std::to_string(i) + ".html");
  }
  // Before this call the kept report is the oldest; after it, "report-other.html" is. The first
  // new report then drops other and the second drops "report-n0.html". Without the renewal the
  // first new report would have dropped kept.
  EXPECT_EQ(preview_capabilities().mint("report-kept.html"), kept);  // opened again: the newest now
  preview_capabilities().mint("report-new1.html");
  preview_capabilities().mint("report-new2.html");
  EXPECT_EQ(preview_capabilities().lookup(kept), "report-kept.html");
  EXPECT_FALSE(preview_capabilities().lookup(other));  // the least recently opened went first
}

// Builds the form in which a content security policy names an allowed script: the SHA-256 of its
// exact text, in base64, within single quotes. Working it out from the served text makes the test
// follow changes to the script.
std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + base64_encode(std::span<const uint8_t>(digest, sizeof digest)) + "'";
}

TEST(ReportPreviewPage, ReportBytesThenTheBarUnderItsOwnPolicy) {
  TempDir dir;
  write_file(dir.path() / "report-a.html", "<html><title>T</title><body>品牌</body></html>");
  write_file(dir.path() / "report-empty.html", "");
  // A folder and a link, both with names the rule accepts, so only a check of the file's type can
  // refuse them.
  fs::create_directory(dir.path() / "report-dir.html");
  write_file(dir.path() / "outside.html", "secret");
  fs::create_symlink(dir.path() / "outside.html", dir.path() / "report-link.html");

  const PreviewResponse page = report_page_response(dir.path(), "report-a.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<html><title>T</title><body>品牌</body></html>" + print_bar_block());
  EXPECT_EQ(report_page_response(dir.path(), "report-empty.html").body, print_bar_block());

  // The last name is a regular file in this folder and is refused for its name alone. All four get
  // the same answer, which does not tell them apart.
  for (const char* name : {"report-missing.html", "report-dir.html", "report-link.html", "outside.html"}) {
    const PreviewResponse refused = report_page_response(dir.path(), name);
    EXPECT_EQ(refused.status, 404) << name;
    EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(refused.body, "report not found");
    EXPECT_TRUE(refused.headers.empty());
  }

  // The policy lets exactly the bar's script and its onclick run, nothing inline besides.
  const std::string& bar = print_bar_block();
  // Skips the 8 characters of "<script>". The browser hashes just what stands between the tags, so
  // one space more or less would give another hash and the script would not run.
  const auto open = bar.find("<script>") + 8;
  const std::string script = bar.substr(open, bar.find("</script>") - open);
  // Stays empty if the header is absent, and the comparison after the loop then fails.
  std::string policy;
  for (const auto& [key, value] : page.headers) {
    if (key == "Content-Security-Policy") policy = value;
    EXPECT_NE(key, "Access-Control-Allow-Origin");
  }
  EXPECT_EQ(policy, report_page_policy());
  EXPECT_NE(policy.find(sha256_source(script)), std::string::npos);
  // A hash covers an inline handler such as onclick only when 'unsafe-hashes' is given as well;
  // without it the print button would do nothing.
  EXPECT_NE(policy.find(sha256_source("window.print()")), std::string::npos);
  EXPECT_NE(policy.find("'unsafe-hashes'"), std::string::npos);
  EXPECT_EQ(policy.find("script-src 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(bar.find("fetch('__save_pdf__')"), std::string::npos);  // relative: the page's capability goes along
  EXPECT_NE(bar.find("另存为 PDF</button>"), std::string::npos);
  // The icons are drawn: no character of the bar lies outside the report font (no emoji).
  for (const char* emoji : {"🖨", "📄"}) EXPECT_EQ(bar.find(emoji), std::string::npos) << emoji;
  EXPECT_NE(bar.find("<svg"), std::string::npos);
}

TEST(ReportPreviewSaveAnswers, DocumentsThePrintBarReads) {
  // Compared as text: the JSON library sorts an object's keys, which is why "error" stands before
  // "ok" in the failure answer.
  EXPECT_EQ(saved_answer("/tmp/a.pdf").body, R"({"ok":true,"path":"/tmp/a.pdf"})");
  EXPECT_EQ(cancelled_answer().body, R"({"cancelled":true})");
  EXPECT_EQ(failed_answer("预览窗已关闭").body, R"({"error":"预览窗已关闭","ok":false})");
  // Failures and cancellations are answered with 200 as well, so the page has to read the outcome
  // from the document and not from the status.
  for (const auto& res : {saved_answer("/x.pdf"), cancelled_answer(), failed_answer("x")}) {
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "application/json; charset=utf-8");
    for (const auto& header : res.headers) EXPECT_NE(header.first, "Access-Control-Allow-Origin");
  }
}

TEST(PdfNames, SanitizedAndSuggested) {
  // Each forbidden character becomes its own dash, so seven in a row give seven. Control
  // characters vanish, spaces at both ends and dots at the end are cut, and a name with nothing
  // left becomes "GEO报告". The limit is 80 characters, not bytes: 79 letters and "中文" keep "中".
  const std::pair<std::string, std::string> sanitized[] = {
      {"a:b*c", "a-b-c"},
      {"x\"/<>?\\|y", "x-------y"},
      {"名字. . .", "名字"},
      {"  名字 ..  ", "名字"},
      {"a\x01\x7f\xC2\x85z", "az"},
      {"", "GEO报告"},
      {" . ", "GEO报告"},
      {std::string(100, 'n'), std::string(80, 'n')},
      {std::string(79, 'n') + "中文", std::string(79, 'n') + "中"},
  };
  for (const auto& [in, out] : sanitized) EXPECT_EQ(sanitize_pdf_file_name(in), out) << in;

  // The brand is what follows the last " - " of the title, so "a - b:c" gives "b:c" and then
  // "b-c"; a title with "简报" gets the other kind of report name. The title ends at the next "<".
  // The 80 character limit applies to the whole stem, so a very long title loses the kind and the
  // date too.
  const std::pair<std::string, std::string> suggested[] = {
      {"<html><title> GEO 可见性简报 - 品牌A </title>", "品牌A-GEO简报-2025-03-01.pdf"},
      {"<title>GEO 诊断报告 - a - b:c</title>", "b-c-GEO诊断报告-2025-03-01.pdf"},
      {"<html><body>no title</body>", "GEO 报告-GEO诊断报告-2025-03-01.pdf"},
      {"<title>A - 简报<title>second</title>", "简报-GEO简报-2025-03-01.pdf"},
      {"<title>" + std::string(100, 'n') + "</title>", std::string(80, 'n') + ".pdf"},
  };
  for (const auto& [html, name] : suggested) EXPECT_EQ(suggested_pdf_name(html, "2025-03-01"), name) << html;
}

TEST(PdfNames, FileUrlOfTheReport) {
  EXPECT_EQ(report_file_url("/home/u/veltora/reports/report-a b.html"),
            "file:///home/u/veltora/reports/report-a%20b.html");
  // Left as they are, "#" would start a fragment and "?" a query, and the browser would open a
  // different file. "%" has to become %25 so that it is not taken for the start of an escape.
  EXPECT_EQ(report_file_url("/r/100%#?{`}\"<>.html"), "file:///r/100%25%23%3F%7B%60%7D%22%3C%3E.html");
  // Folders are escaped like the file name, byte by byte in UTF-8: "中" is E4 B8 AD.
  EXPECT_EQ(report_file_url("/报告/report-中.html"), "file:///%E6%8A%A5%E5%91%8A/report-%E4%B8%AD.html");
  EXPECT_EQ(report_file_url("/a/b+c=d&e.html"), "file:///a/b+c=d&e.html");
  // A file URL needs an absolute path, so a relative one yields no value.
  EXPECT_FALSE(report_file_url("reports/report-a.html"));
}

// Fake browsers: shell scripts that find their output in "--print-to-pdf=" and log their arguments.
class FakeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(out());
    write_file(report(), "<title>x</title>");
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path out() const { return dir_.path() / "out"; }
  fs::path report() const { return dir_.path() / "report-a.html"; }

  // The script writes its arguments to args.log, one per line, before the behaviour runs; ">"
  // replaces the log of an earlier run. Installing the same name again replaces the script.
  fs::path install(const std::string& name, const std::string& behaviour) const {
    const fs::path path = bin() / name;
    write_file(path, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";;"
                     " esac; done\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                         (dir_.path() / "args.log").string() + "\"\n" + behaviour + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  PdfResult run(const fs::path& browser, const fs::path& target, PdfTarget mode = PdfTarget::Replace) const {
    // Waits at most 4 times 50 ms, about 200 ms, so a browser that hangs does not hold up the
    // test.
    PdfJob job{browser, report(), target, mode, 4, std::chrono::milliseconds(50)};
    return print_pdf(job);
  }

  TempDir dir_;
};

constexpr const char* kWritesPdf = "printf '%%PDF-1.4\\nbody\\n%%%%EOF\\n' > \"$out\"";

TEST_F(FakeBrowser, FoundFirstOnPath) {
  // The folder "empty" is never created: a missing folder or a relative entry on PATH means no
  // browser, not an error.
  veltora::testing::ScopedEnv none("PATH", (dir_.path() / "empty").string() + ":relative");
  EXPECT_FALSE(find_pdf_browser());
  install("microsoft-edge", "exit 0");
  install("google-chrome", "exit 0");
  veltora::testing::ScopedEnv path("PATH", "relative::" + bin().string());
  // Both browsers are in the same folder and Edge was installed first, so the choice follows a
  // fixed order of names. The relative and the empty entry in front do not stop the search.
  EXPECT_EQ(find_pdf_browser(), bin() / "google-chrome");
  install("chromium", "exit 0");
  EXPECT_EQ(find_pdf_browser(), bin() / "chromium");
}

TEST_F(FakeBrowser, OnlyARealPdfReplacesTheTarget) {
  const fs::path target = out() / "报告.pdf";
  struct Case {
    const char* behaviour;
    bool saved;
  };
  // What counts is the file, not how the browser ended: a complete PDF is kept though its browser
  // had to be killed, while one without the closing %%EOF is refused. "exec" puts sleep in the
  // shell's place, so killing the browser leaves no sleep behind.
  const Case cases[] = {
      {kWritesPdf, true},
      {"printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"; exec /bin/sleep 60", true},  // killed after the wait
      {"exit 0", false},                                                        // writes nothing
      {"printf 'garbage' > \"$out\"", false},
      {"printf '%%PDF-1.4\\ncut off' > \"$out\"; exit 1", false},
  };
  for (const auto& c : cases) {
    // Put back for each case, so that a failed run can be told from one that touched the target.
    write_file(target, "old");
    const PdfResult result = run(install("chromium", c.behaviour), target);
    if (c.saved) {
      EXPECT_EQ(result.saved, target) << c.behaviour;
      EXPECT_TRUE(read_file(target).starts_with("%PDF-")) << c.behaviour;
    } else {
      EXPECT_FALSE(result.saved) << c.behaviour;
      EXPECT_EQ(result.error, kPdfFailedText) << c.behaviour;
      EXPECT_EQ(read_file(target), "old") << c.behaviour;
    }
    // Nothing is left beside the target but the target itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1) << c.behaviour;
  }
}

TEST_F(FakeBrowser, ArgumentsAndAFreshProfile) {
  // Must succeed first: args.log exists only once the script has run.
  ASSERT_TRUE(run(install("chromium", kWritesPdf), out() / "a.pdf").saved);
  const std::string args = read_file(dir_.path() / "args.log");
  EXPECT_TRUE(args.starts_with("--headless\n--disable-gpu\n--no-pdf-header-footer\n--user-data-dir=")) << args;
  // The report's URL has to be the last argument, after all the options.
  EXPECT_TRUE(args.ends_with(*report_file_url(report()) + "\n")) << args;
  EXPECT_NE(args.find("--no-first-run\n"), std::string::npos);
  EXPECT_NE(args.find("--disable-background-networking\n"), std::string::npos);
  // 16 is the length of "--user-data-dir="; the profile's path runs from there to the end of its
  // line.
  const auto at = args.find("--user-data-dir=") + 16;
  const fs::path profile = args.substr(at, args.find('\n', at) - at);
  EXPECT_TRUE(profile.filename().string().starts_with("veltora-pdf-")) << profile;
  EXPECT_FALSE(fs::exists(profile)) << "the profile is removed after the run";
}

TEST_F(FakeBrowser, FreshTargetsNeverReplaceAFile) {
  const fs::path browser = install("chromium", kWritesPdf);
  write_file(out() / "a.pdf", "mine");
  // "a.pdf" is taken, so the first run gets "a-2.pdf"; the next finds both taken and gets
  // "a-3.pdf". The result names the file really written, which callers must use instead of the
  // target they asked for.
  EXPECT_EQ(run(browser, out() / "a.pdf", PdfTarget::Fresh).saved, out() / "a-2.pdf");
  EXPECT_EQ(run(browser, out() / "a.pdf", PdfTarget::Fresh).saved, out() / "a-3.pdf");
  EXPECT_EQ(read_file(out() / "a.pdf"), "mine");
}

TEST_F(FakeBrowser, StartFailureAndRelativeReport) {
  // The system's own reason follows the fixed text, here for a program that does not exist.
  EXPECT_EQ(run(bin() / "missing", out() / "a.pdf").error, "启动浏览器失败: No such file or directory");
  // Built by hand because run() fills in the fixture's absolute report path. The browser is a
  // working one, so the relative path alone causes the failure.
  PdfJob job{install("chromium", kWritesPdf), "report-a.html", out() / "a.pdf"};
  EXPECT_EQ(print_pdf(job).error, "报告路径转换失败");
}

}  // namespace
}  // namespace veltora::reports
