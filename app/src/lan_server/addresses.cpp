/*
 * Finds the IPv4 addresses under which another device on the network may reach this machine and
 * puts the likeliest first. list_lan_ipv4 gathers two inputs, the source address the kernel picks
 * for outgoing traffic and the interface list; rank_lan_addresses then orders them without asking
 * the system anything. Addresses are held in host byte order from the moment they leave the socket
 * structures, so shifts such as a >> 24 give the first dotted number.
 */
#include "lan_server/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace zelvor_app::lan {

namespace {

bool is_private(std::uint32_t a) {
  const std::uint32_t b0 = a >> 24, b1 = (a >> 16) & 0xff;
  return b0 == 10 || (b0 == 172 && b1 >= 16 && b1 <= 31) || (b0 == 192 && b1 == 168);
}

// The local address the system would send from towards the probe address; none when there is
// no route or the answer is not a usable IPv4 address.
std::optional<std::uint32_t> default_route_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint32_t> found;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(ROUTE_PROBE_PORT);
  ::inet_pton(AF_INET, ROUTE_PROBE_ADDR, &probe.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Connecting a datagram socket makes the kernel choose a route and fix the source address, which
  // getsockname then reads back; without a route connect fails and the result stays empty.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    const std::uint32_t a = ntohl(local.sin_addr.s_addr);
    if (a != 0 && (a >> 24) != 127) found = a;
  }
  ::close(fd);
  return found;
}

}  // namespace

// Only the name is lower-cased here, so a pattern with a capital letter would never match.
bool is_virtual_adapter(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view pattern : VIRTUAL_ADAPTER_PATTERNS) {
    if (lower.find(pattern) != std::string::npos) return true;
  }
  return false;
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

std::vector<std::string> rank_lan_addresses(std::optional<std::uint32_t> default_route,
                                            const std::vector<AdapterAddress>& addresses) {
  std::vector<std::pair<int, std::string>> ranked;
  std::set<std::string> seen;
  for (const auto& entry : addresses) {
    if (!entry.ipv4) continue;
    const std::uint32_t a = *entry.ipv4;
    // The upper 16 bits are compared as one number: 169.254 is 169 * 256 + 254 = 43518.
    if (a == 0 || (a >> 24) == 127 || (a >> 16) == ((169u << 8) | 254u)) continue;
    std::string text = dotted(a);
    if (!seen.insert(text).second) continue;
    int rank = 0;
    if (!(default_route && *default_route == a)) {
      rank = (is_private(a) ? 1 : 2) + (is_virtual_adapter(entry.adapter) ? 2 : 0);
    }
    ranked.emplace_back(rank, std::move(text));
  }
  // Stability keeps the system's order among addresses of equal rank.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  out.reserve(ranked.size());
  for (auto& r : ranked) out.push_back(std::move(r.second));
  return out;
}

std::vector<std::string> list_lan_ipv4() {
  const auto route = default_route_address();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  // Frees the list on every way out, also when building an entry throws.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  std::vector<AdapterAddress> addresses;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    AdapterAddress entry{it->ifa_name ? it->ifa_name : "", std::nullopt};
    if (it->ifa_addr->sa_family == AF_INET) {
      entry.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    } else if (it->ifa_addr->sa_family != AF_INET6) {
      continue;  // link-layer entries carry no address
    }
    addresses.push_back(std::move(entry));
  }
  return rank_lan_addresses(route, addresses);
}

}  // namespace zelvor_app::lan
