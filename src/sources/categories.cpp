/*
 * Sorts hosts along two independent axes. The content category comes from a fixed pattern table,
 * then a stored class, then a fresh one, with a catch-all at the end; both maps hold free text, so
 * a value counts only when it is exactly a category name. Ownership compares whole hosts with the
 * project's own site and its competitors. The results depend only on the arguments and constant
 * tables, so no order of calls is needed.
 */
#include "sources/categories.h"

#include <utility>

#include "core/text_keys.h"

namespace veltora::sources {

namespace {

struct TableRow {
  std::string_view pattern;
  size_t category;  // index into kCategoryNames
};

// Order matters: the first row that matches wins (row 32 before its column sub-site, row 47 before
// the wider WeChat host, the .com.cn portal before the .com one).
constexpr TableRow kTable[] = {
    // 百科与权威
    {"baike.baidu.com", 0},
    {"baike.sogou.com", 0},
    {"baike.so.com", 0},
    {"wikipedia.org", 0},
    {"wikihow.com", 0},
    {"britannica.com", 0},
    {"gov.cn", 0},
    {"edu.cn", 0},
    // 新闻媒体
    {"people.com.cn", 1},
    {"xinhuanet.com", 1},
    {"news.cn", 1},
    {"thepaper.cn", 1},
    {"sohu.com", 1},
    {"163.com", 1},
    {"sina.com.cn", 1},
    {"sina.cn", 1},
    {"ifeng.com", 1},
    {"chinadaily.com.cn", 1},
    {"cctv.com", 1},
    {"cnr.cn", 1},
    {"china.com.cn", 1},
    {"china.com", 1},
    {"gmw.cn", 1},
    {"huanqiu.com", 1},
    {"ce.cn", 1},
    {"cs.com.cn", 1},
    {"stcn.com", 1},
    {"yicai.com", 1},
    {"36kr.com", 1},
    {"jiemian.com", 1},
    {"caixin.com", 1},
    // UGC 与社媒
    {"zhihu.com", 2},
    {"zhuanlan.zhihu.com", 2},
    {"douban.com", 2},
    {"tieba.baidu.com", 2},
    {"xiaohongshu.com", 2},
    {"xhslink.com", 2},
    {"weibo.com", 2},
    {"weibo.cn", 2},
    {"douyin.com", 2},
    {"iesdouyin.com", 2},
    {"bilibili.com", 2},
    {"b23.tv", 2},
    {"ixigua.com", 2},
    {"kuaishou.com", 2},
    {"jianshu.com", 2},
    {"mp.weixin.qq.com", 2},
    {"weixin.qq.com", 2},
    {"toutiao.com", 2},
    // 电商与平台
    {"jd.com", 3},
    {"taobao.com", 3},
    {"tmall.com", 3},
    {"pinduoduo.com", 3},
    {"yangkeduo.com", 3},
    {"1688.com", 3},
    {"alibaba.com", 3},
    {"amazon.", 3},
    {"suning.com", 3},
    {"dangdang.com", 3},
    // 开发者社区
    {"csdn.net", 4},
    {"juejin.cn", 4},
    {"segmentfault.com", 4},
    {"cnblogs.com", 4},
    {"oschina.net", 4},
    {"51cto.com", 4},
    {"infoq.cn", 4},
    {"github.com", 4},
    {"gitee.com", 4},
    {"stackoverflow.com", 4},
    {"cloud.tencent.com", 4},
    {"developer.aliyun.com", 4},
};
// Stops the build when a row is added or dropped without changing this number too.
static_assert(std::size(kTable) == 71);

std::optional<std::string_view> valid_class(const DomainClasses& classes, std::string_view host) {
  auto it = classes.find(std::string(host));
  if (it == classes.end()) return std::nullopt;
  std::optional<size_t> index = category_index(it->second);
  if (!index) return std::nullopt;
  // Returns the constant's text, not the map's, so the view stays valid after the map is gone.
  return kCategoryNames[*index];
}

}  // namespace

std::optional<size_t> category_index(std::string_view name) {
  for (size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> classify_domain_category(std::string_view host) {
  // An empty host has no category, which leaves the fallback to the caller.
  if (host.empty()) return std::nullopt;
  const std::string lowered = ascii_lower(host);
  for (const TableRow& row : kTable) {
    if (lowered.find(row.pattern) != std::string::npos) return kCategoryNames[row.category];
  }
  return std::nullopt;
}

std::string_view resolve_domain_category(std::string_view host, const DomainClasses& stored,
                                         const DomainClasses& fresh) {
  if (auto table = classify_domain_category(host)) return *table;
  // A stored text that is no category name falls through to the fresh answer, but a stored "其他" is
  // a valid name and wins over it.
  if (auto from_store = valid_class(stored, host)) return *from_store;
  if (auto from_model = valid_class(fresh, host)) return *from_model;
  return kOtherCategory;
}

bool needs_model_class(const std::string& host, const DomainClasses& stored, const std::optional<std::string>& own,
                       const CompetitorHosts& competitors) {
  // Presence is enough for stored, unlike in resolve_domain_category: a host stored with an
  // unknown text is not sent again. Without an own site that comparison is skipped.
  return !classify_domain_category(host) && !stored.contains(host) && !(own && *own == host) &&
         !competitors.contains(host);
}

OwnerClass owner_class(const std::string& host, const std::optional<std::string>& own,
                       const CompetitorHosts& competitors) {
  // Checked first, so a host that is also listed as a competitor counts as own and carries no
  // competitor name.
  if (own && *own == host) return {OwnerClass::Kind::Own, {}};
  if (auto it = competitors.find(host); it != competitors.end()) return {OwnerClass::Kind::Competitor, it->second};
  // The defaults describe a third party: Kind::Third with an empty name.
  return {};
}

}  // namespace veltora::sources
