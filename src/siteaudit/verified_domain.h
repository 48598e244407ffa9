#pragma once
// The ownership gate: a site is audited, or set as a project's web site, only once its owner proved
// control of the domain.

#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::siteaudit {

// The domain of `website` when its verification row is verified. Throws std::runtime_error with
// the text to show when the address has no domain or the domain is not verified.
std::string require_verified_domain(db::DbPool& pool, std::string_view website);

// The domain of `url` (normalize_domain) when the audit could ever fetch it. Throws Refusal with
// "无法从输入中解析域名" when there is none, and with the guarded client's refusal when it names an
// intranet, loopback or reserved address (an IP literal, localhost): no ownership step can change that.
std::string fetchable_domain(std::string_view url);

}  // namespace veltora::siteaudit
