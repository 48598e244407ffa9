#pragma once
// What kind of site a cited host is (its content category) and whose it is relative to a project
// (own site, a competitor's site, a third party).

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltora::sources {

// The seven categories in their fixed order: groups, matrix cells and the model prompt follow it.
inline constexpr std::array<std::string_view, 7> kCategoryNames = {
    "百科与权威", "新闻媒体", "UGC 与社媒", "电商与平台", "开发者社区", "行业垂直", "其他",
};
inline constexpr std::string_view kOtherCategory = "其他";

// Position of `name` in kCategoryNames; nullopt for any other text (byte comparison).
std::optional<size_t> category_index(std::string_view name);

// The built-in table alone: the first row whose pattern occurs anywhere in the ASCII-lower-cased
// host. Plain substring matching, so "gov.cn" also matches every host merely containing it.
std::optional<std::string_view> classify_domain_category(std::string_view host);

// Host -> text as stored or as the model just answered; values need not be category names.
using DomainClasses = std::unordered_map<std::string, std::string>;

// Competitor host -> competitor name.
using CompetitorHosts = std::map<std::string, std::string>;

// Table first, then a valid stored class, then a valid fresh one, else "其他". Never empty.
std::string_view resolve_domain_category(std::string_view host, const DomainClasses& stored,
                                         const DomainClasses& fresh);

// True when the host should go to the parser model: the table does not know it, no stored row has
// it (whatever that row says), and it is neither the own site nor a competitor's.
bool needs_model_class(const std::string& host, const DomainClasses& stored, const std::optional<std::string>& own,
                       const CompetitorHosts& competitors);

struct OwnerClass {
  enum class Kind { Own, Competitor, Third };
  Kind kind = Kind::Third;
  std::string competitor;  // the competitor's name for Kind::Competitor
};

// Own beats competitor; hosts compare as exact texts, so a subdomain is a third party.
OwnerClass owner_class(const std::string& host, const std::optional<std::string>& own,
                       const CompetitorHosts& competitors);

}  // namespace veltora::sources
