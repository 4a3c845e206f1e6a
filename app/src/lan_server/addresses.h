// The machine's IPv4 addresses, best first for a phone on the same network: the default-route
// address, private then other addresses of physical adapters, then those of virtual adapters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor_app::lan {

// Substrings that mark an adapter as virtual, tested in order on the ASCII-lower-cased name:
// the names other systems give virtual and VPN adapters, then Linux's own (bridges, veth pairs,
// container and VPN interfaces).
inline constexpr std::string_view VIRTUAL_ADAPTER_PATTERNS[] = {
    "vethernet", "vmware", "virtualbox", "vbox",   "hyper-v", "wsl", "docker", "tailscale",
    "zerotier",  "utun",   "tun",        "tap",    "wg",      "ppp", "vpn",    "br-",
    "veth",      "virbr",  "lxc",        "podman", "cni",     "zt",  "vmnet"};

// The documentation-range address the default-route probe "connects" a UDP socket to; no
// datagram is ever sent to it.
inline constexpr const char* ROUTE_PROBE_ADDR = "192.0.2.1";
inline constexpr std::uint16_t ROUTE_PROBE_PORT = 80;

bool is_virtual_adapter(std::string_view name);

// One address reported by the system: its adapter's name and, for IPv4, the address in host
// byte order (none for other families).
struct AdapterAddress {
  std::string adapter;
  std::optional<std::uint32_t> ipv4;
};

// The ranking as a pure function: skips non-IPv4, 0.0.0.0, 127/8 and 169.254/16, keeps the first
// adapter of a repeated address, ranks 0 for `default_route`, else 1 private / 2 other (+2 on a
// virtual adapter), stable-sorts by rank and answers dotted texts.
std::vector<std::string> rank_lan_addresses(std::optional<std::uint32_t> default_route,
                                            const std::vector<AdapterAddress>& addresses);

// The dotted text of a host-order IPv4 address.
std::string dotted(std::uint32_t address);

// list_lan_ipv4: the probe of the default route and getifaddrs, ranked. Never fails (an
// unreadable adapter list gives the empty list). Sends nothing on the network. Thread-safe.
std::vector<std::string> list_lan_ipv4();

}  // namespace zelvor_app::lan
