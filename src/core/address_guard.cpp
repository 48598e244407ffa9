/*
 * Sorts an IP address into exactly one AddressScope and answers the reachability questions from
 * that scope. IPv4 addresses are compared as 32-bit host-order numbers, IPv6 addresses as prefix
 * bytes. IPv6 forms that carry an IPv4 address are handed to the IPv4 rules, so both spellings get
 * the same verdict. Socket addresses, literals and host names all end in the same two scope
 * functions, which keeps the predicates consistent with each other.
 */
#include "core/address_guard.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace veltora {
namespace {

// base is in host byte order and bits is the prefix length, 0 to 32.
struct Block4 {
  uint32_t base;
  int bits;
};

constexpr uint32_t v4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

bool in_block(uint32_t address, Block4 block) {
  uint32_t mask = block.bits == 0 ? 0 : ~uint32_t{0} << (32 - block.bits);
  return (address & mask) == (block.base & mask);
}

constexpr Block4 kUnspecified4 = {v4(0, 0, 0, 0), 8};  // this network
constexpr Block4 kLinkLocal4 = {v4(169, 254, 0, 0), 16};
constexpr Block4 kMulticast4 = {v4(224, 0, 0, 0), 4};
constexpr Block4 kNotGlobal4[] = {
    {v4(10, 0, 0, 0), 8},         // private
    {v4(100, 64, 0, 0), 10},      // shared address space
    {v4(127, 0, 0, 0), 8},        // loopback
    {v4(172, 16, 0, 0), 12},      // private
    {v4(192, 0, 0, 0), 24},       // IETF protocol assignments (two anycast exceptions below)
    {v4(192, 0, 2, 0), 24},       // documentation
    {v4(192, 88, 99, 0), 24},     // deprecated 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},     // private
    {v4(198, 18, 0, 0), 15},      // benchmarking
    {v4(198, 51, 100, 0), 24},    // documentation
    {v4(203, 0, 113, 0), 24},     // documentation
    {v4(240, 0, 0, 0), 4},        // reserved, and limited broadcast
};

AddressScope scope_v4(uint32_t address) {
  if (in_block(address, kUnspecified4)) return AddressScope::Unspecified;
  if (in_block(address, kLinkLocal4)) return AddressScope::LinkLocal;
  if (in_block(address, kMulticast4)) return AddressScope::Multicast;
  // PCP and TURN anycast are globally reachable inside 192.0.0.0/24.
  if (address == v4(192, 0, 0, 9) || address == v4(192, 0, 0, 10)) return AddressScope::Global;
  for (const auto& block : kNotGlobal4) {
    if (in_block(address, block)) return AddressScope::Local;
  }
  return AddressScope::Global;
}

// Reads four bytes in network order into a host-order number. Each byte is widened to unsigned
// first, since a promoted int could overflow in the shift by 24.
uint32_t v4_at(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// Prefix bytes not listed in an initializer are zero.
struct Block6 {
  uint8_t prefix[16];
  int bits;
};

// Compares the whole bytes of the prefix, then the remaining high bits. For fe80::/10 that is one
// byte plus two bits under mask 0xc0, so febf:: matches and fec0:: does not.
bool in_block(const uint8_t* a, const Block6& block) {
  int full = block.bits / 8;
  if (std::memcmp(a, block.prefix, static_cast<size_t>(full)) != 0) return false;
  int rest = block.bits % 8;
  // Also keeps a /128 from reading a[16], one past the end.
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[full] & mask) == (block.prefix[full] & mask);
}

// Inside 2000::/3: the IETF protocol block is not global apart from the listed assignments.
constexpr Block6 kGlobalInIetf6[] = {
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128},  // port control anycast
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128},  // traversal using relays anycast
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, 128},  // DNS anycast
    {{0x20, 0x01, 0x00, 0x03}, 32},                                          // AMT
    {{0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48},                              // AS112-v6
    {{0x20, 0x01, 0x00, 0x20}, 28},                                          // ORCHIDv2
    {{0x20, 0x01, 0x00, 0x30}, 28},                                          // drone remote ID
};
// Covers 2001:0:: to 2001:1ff::, so 2001:db8::/32 lies outside it and needs its own entry in
// kNotGlobal6.
constexpr Block6 kIetf6 = {{0x20, 0x01}, 23};
constexpr Block6 kNotGlobal6[] = {
    {{0x20, 0x01, 0x0d, 0xb8}, 32},  // documentation
    {{0x3f, 0xff}, 20},              // documentation
};
constexpr Block6 kUnspecified6 = {{}, 128};
constexpr Block6 kLinkLocal6 = {{0xfe, 0x80}, 10};
constexpr Block6 kMulticast6 = {{0xff}, 8};
constexpr Block6 kMapped = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96};
constexpr Block6 kNat64 = {{0x00, 0x64, 0xff, 0x9b}, 96};
constexpr Block6 k6to4 = {{0x20, 0x02}, 16};

// A host as written in a URL without IPv6 brackets and trailing dots.
std::string bare_host(std::string_view host) {
  std::string name(host);
  // Brackets go only as a pair around something: "[::1]" becomes "::1", while "[]" stays as it is.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

AddressScope ipv4_scope(const in_addr& address) { return scope_v4(ntohl(address.s_addr)); }

AddressScope ipv6_scope(const in6_addr& address) {
  const uint8_t* a = address.s6_addr;
  if (in_block(a, kMapped) || in_block(a, kNat64)) return scope_v4(v4_at(a + 12));
  if (in_block(a, k6to4)) return scope_v4(v4_at(a + 2));
  if (in_block(a, kUnspecified6)) return AddressScope::Unspecified;
  if (in_block(a, kLinkLocal6)) return AddressScope::LinkLocal;
  if (in_block(a, kMulticast6)) return AddressScope::Multicast;
  if ((a[0] & 0xe0) != 0x20) return AddressScope::Local;  // outside 2000::/3: loopback, unique local, reserved
  if (in_block(a, kIetf6)) {
    for (const auto& block : kGlobalInIetf6) {
      if (in_block(a, block)) return AddressScope::Global;
    }
    return AddressScope::Local;
  }
  for (const auto& block : kNotGlobal6) {
    if (in_block(a, block)) return AddressScope::Local;
  }
  return AddressScope::Global;
}

// sa_family decides the cast, so the caller's storage must really hold the structure of that
// family. A null pointer gives nullopt.
std::optional<AddressScope> address_scope(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) return ipv4_scope(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6) return ipv6_scope(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return std::nullopt;
}

std::optional<AddressScope> literal_scope(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise, so the host is
  // copied.
  const std::string name = bare_host(host);
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return ipv4_scope(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return ipv6_scope(v6);
  return std::nullopt;
}

bool is_receiver_address(const sockaddr* address) {
  const auto scope = address_scope(address);
  return scope && is_receiver_scope(*scope);
}

bool is_public_ipv4(const in_addr& address) { return ipv4_scope(address) == AddressScope::Global; }

bool is_public_ipv6(const in6_addr& address) { return ipv6_scope(address) == AddressScope::Global; }

// An empty optional never equals Global, so a null pointer or another family gives false.
bool is_public_address(const sockaddr* address) { return address_scope(address) == AddressScope::Global; }

// A literal is settled by its scope alone. Names are compared after ASCII lower-casing and without
// trailing dots, so "LOCALHOST." and "api.localhost" are refused, while "notlocalhost" is not
// because the suffix includes the dot.
bool refused_without_lookup(std::string_view host) {
  if (auto scope = literal_scope(host)) return *scope != AddressScope::Global;
  std::string lower;
  for (char c : bare_host(host)) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "localhost" || lower.ends_with(".localhost");
}

}  // namespace veltora
