#pragma once
// Which IP addresses a fetch of an outside web site may connect to: only globally reachable ones.
// Judged on the address actually being connected, so a name that resolves to an intranet address
// (or changes its answer between look-ups) cannot reach one.

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string_view>

namespace veltora {

// What an address leads to, judged once here for every guarded client.
enum class AddressScope {
  Global,       // globally reachable
  Local,        // private, shared, loopback, documentation, benchmarking and other reserved unicast
  LinkLocal,    // 169.254.0.0/16, fe80::/10: this link only (cloud metadata services live here)
  Unspecified,  // 0.0.0.0/8 ("this network"), ::
  Multicast,    // 224.0.0.0/4, ff00::/8
};

// IPv4-mapped, NAT64 (64:ff9b::/96) and 6to4 (2002::/16) addresses are judged by the IPv4 address
// they carry.
AddressScope ipv4_scope(const in_addr& address);
AddressScope ipv6_scope(const in6_addr& address);
// Either family; nullopt for any other.
std::optional<AddressScope> address_scope(const sockaddr* address);
// The scope of an IP literal (IPv6 with or without brackets, a trailing dot ignored); nullopt when
// `host` is no IP literal.
std::optional<AddressScope> literal_scope(std::string_view host);

// Whether a receiver the user named may be at this address (webhooks: a chat bot on the LAN is a
// normal setup): anything but link-local, unspecified and multicast.
inline bool is_receiver_scope(AddressScope scope) {
  return scope == AddressScope::Global || scope == AddressScope::Local;
}
bool is_receiver_address(const sockaddr* address);

// False for every block the IANA special-purpose registries mark as not globally reachable
// (this network, private, shared, loopback, link-local, documentation, benchmarking, reserved,
// limited broadcast) and for multicast.
bool is_public_ipv4(const in_addr& address);

// False outside 2000::/3 and for the non-global blocks inside it. IPv4-mapped, NAT64
// (64:ff9b::/96) and 6to4 (2002::/16) addresses are judged by the IPv4 address they carry.
bool is_public_ipv6(const in6_addr& address);

// Either family; false for any other family.
bool is_public_address(const sockaddr* address);

// True when a fetch limited to public addresses could never reach `host`, judged without asking a
// name server: an IP literal (IPv6 with or without brackets) outside the public ranges, or
// "localhost" and the names under it. Other names are judged only when they are connected.
bool refused_without_lookup(std::string_view host);

}  // namespace veltora
