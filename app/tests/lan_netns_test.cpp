// Address discovery on a real network stack: inside a private network namespace with a
// physical-looking interface holding the default route, a bridge-like "docker0" and a tap
// device, list_lan_ipv4 ranks the default-route address first, and no packet leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "lan_server/addresses.h"

namespace {

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

long tx_packets(const std::string& dev) {
  std::ifstream in("/sys/class/net/" + dev + "/statistics/tx_packets");
  long n = -1;
  in >> n;
  return n;
}

// Runs only inside the namespace prepared by the test below.
TEST(LanNetns, ChildRanksTheNamespaceAddresses) {
  if (!std::getenv("KARDELO_LAN_NETNS_CHILD")) GTEST_SKIP() << "runs inside the namespace only";
  const long before = tx_packets("wlan0");
  const auto ips = zelvor_app::lan::list_lan_ipv4();
  const long after = tx_packets("wlan0");
  ASSERT_EQ(ips.size(), 3u);
  EXPECT_EQ(ips[0], "192.168.77.20");
  EXPECT_NE(std::find(ips.begin(), ips.end(), "172.17.0.1"), ips.end());
  EXPECT_NE(std::find(ips.begin(), ips.end(), "10.8.0.2"), ips.end());
  EXPECT_EQ(before, after) << "the route probe sent a packet";
}

TEST(LanNetns, DiscoveryInsideANetworkNamespace) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  const std::string script =
      "set -e; ip link set lo up;"
      "ip link add wlan0 type veth peer name docker0;"
      "ip tuntap add tap0 mode tap;"
      "ip addr add 192.168.77.20/24 dev wlan0; ip addr add 172.17.0.1/16 dev docker0; ip addr add 10.8.0.2/24 dev tap0;"
      "ip link set wlan0 up; ip link set docker0 up;"
      "ip route add default via 192.168.77.1 dev wlan0;"
      "KARDELO_LAN_NETNS_CHILD=1 exec '" +
      self_path() + "' --gtest_filter=LanNetns.ChildRanksTheNamespaceAddresses";
  const std::string cmd = "unshare -rn sh -c \"" + script + "\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
