#include "core/address_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

bool is_public(const std::string& literal) {
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) return veltora::is_public_ipv4(v4);
  in6_addr v6{};
  EXPECT_EQ(inet_pton(AF_INET6, literal.c_str(), &v6), 1) << literal;
  return veltora::is_public_ipv6(v6);
}

TEST(AddressGuard, OnlyGloballyReachableAddressesPass) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"10.20.30.40", false},
      {"100.64.0.1", false},       // shared address space
      {"100.128.0.1", true},       // just above it
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"169.254.169.254", false},  // link-local (cloud metadata)
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.0.0.8", false},
      {"192.0.0.9", true},         // anycast exceptions in the protocol block
      {"192.0.0.10", true},
      {"192.0.2.1", false},
      {"192.88.99.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      // IPv6
      {"2606:4700::1111", true},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"3fff::1", false},
      {"2001::1", false},          // Teredo, inside the protocol block
      {"2001:2::1", false},        // benchmarking
      {"2001:1::1", true},         // listed anycast
      {"2001:4:112::1", true},
      {"2001:20::1", true},
      {"4000::1", false},          // outside 2000::/3
      {"::127.0.0.1", false},      // IPv4-compatible, deprecated
      // embedded IPv4 judged by the IPv4 address
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b:1::808:808", false},  // local-use NAT64
      {"2002:c0a8:0101::1", false},   // 6to4 of 192.168.1.1
      {"2002:0808:0808::1", true},    // 6to4 of 8.8.8.8
  };
  for (const auto& c : cases) EXPECT_EQ(is_public(c.address), c.is_public) << c.address;
}

TEST(AddressGuard, OtherFamiliesAreRefused) {
  sockaddr unix_address{};
  unix_address.sa_family = AF_UNIX;
  EXPECT_FALSE(veltora::is_public_address(&unix_address));
  EXPECT_FALSE(veltora::is_public_address(nullptr));
}

TEST(AddressGuard, HostsRefusedWithoutALookup) {
  struct Case {
    const char* host;
    bool refused;
  };
  const Case cases[] = {
      {"127.0.0.1", true},  {"10.1.2.3", true},      {"192.168.0.1", true},  {"169.254.169.254", true},
      {"[::1]", true},      {"::1", true},           {"fd00::1", true},      {"localhost", true},
      {"LocalHost.", true}, {"app.localhost", true}, {"8.8.8.8", false},     {"[2001:4860::8888]", false},
      {"site.test", false}, {"localhost.example", false}, {"notlocalhost", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(veltora::refused_without_lookup(c.host), c.refused) << c.host;
}

// One classification serves both guards: the audit's (global only) and the webhook's (no link-local,
// unspecified or multicast receiver; the LAN and this machine are fine).
TEST(AddressGuard, ScopesOfLiteralsAndWhoMayReceive) {
  using veltora::AddressScope;
  struct Case {
    const char* host;
    std::optional<AddressScope> scope;
    bool receiver;
  };
  const Case cases[] = {
      {"8.8.8.8", AddressScope::Global, true},
      {"192.168.1.10", AddressScope::Local, true},
      {"10.0.0.1", AddressScope::Local, true},
      {"127.0.0.1", AddressScope::Local, true},
      {"169.254.169.254", AddressScope::LinkLocal, false},
      {"169.254.169.254.", AddressScope::LinkLocal, false},
      {"0.0.0.0", AddressScope::Unspecified, false},
      {"0.1.2.3", AddressScope::Unspecified, false},
      {"224.0.0.1", AddressScope::Multicast, false},
      {"239.255.255.250", AddressScope::Multicast, false},
      {"[fe80::1]", AddressScope::LinkLocal, false},
      {"febf::1", AddressScope::LinkLocal, false},
      {"fec0::1", AddressScope::Local, true},
      {"::", AddressScope::Unspecified, false},
      {"[::]", AddressScope::Unspecified, false},
      {"ff02::1", AddressScope::Multicast, false},
      {"::1", AddressScope::Local, true},
      {"[fd00::1]", AddressScope::Local, true},
      {"2606:4700::1111", AddressScope::Global, true},
      {"::ffff:169.254.169.254", AddressScope::LinkLocal, false},
      {"64:ff9b::a9fe:a9fe", AddressScope::LinkLocal, false},
      {"2002:a9fe:a9fe::1", AddressScope::LinkLocal, false},
      {"example.com", std::nullopt, true},
      {"localhost", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto scope = veltora::literal_scope(c.host);
    EXPECT_EQ(scope, c.scope) << c.host;
    EXPECT_EQ(!scope || veltora::is_receiver_scope(*scope), c.receiver) << c.host;
  }
}

}  // namespace
