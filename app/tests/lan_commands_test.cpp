// The LAN settings commands as the settings page calls them, through the command table: the
// webhook address's trimming and scheme check, port 0, what lan_get_config and lan_status read
// back from the file, the order of lan_status's keys and its `locked`, and lan_qr's two errors
// (over known addresses inside a private network namespace).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "composition/commands.h"
#include "lan_server/addresses.h"
#include "lan_server/config.h"
#include "support/lan_fixture.h"

namespace {

using namespace lan_test;

constexpr const char* BAD_SCHEME = "Webhook URL 必須以 http:// 或 https:// 開頭";
constexpr const char* UNKNOWN_ADDRESS = "未知的區網位址";
constexpr const char* NOT_RUNNING = "區網伺服器未在執行";

class LanCommands : public LanServerBench {
 protected:
  Reply call(const std::string& name, Json args = Json::object()) {
    const CommandSpec* spec = table_.find(name);
    EXPECT_NE(spec, nullptr) << name;
    if (!spec) return Reply::failure("missing " + name);
    return run_command(*spec, app_, args);
  }
  fs::path config_file() { return root_ / "lan_server.json"; }
  std::string config_text() { return read_all(config_file()); }
  std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }

  CommandTable table_ = build_command_table();
};

// What the page sends as the webhook address, and what is stored: trimmed of Unicode white
// space, none when nothing is left, refused unless it starts with "http://" or "https://"
// (case-sensitively); a refusal writes nothing.
TEST_F(LanCommands, SetConfigTrimsTheWebhookAndChecksItsScheme) {
  const struct {
    const char* what;
    Json webhook;  // discarded: the key is left out
    std::optional<std::string> stored;
    bool refused;
  } cases[] = {
      {"spaces and line breaks around", " \t https://hooks.example/x \r\n", "https://hooks.example/x", false},
      {"ideographic space around", "\u3000http://a.example/\u3000", "http://a.example/", false},
      {"the bare scheme", "http://", "http://", false},
      {"spaces only", "  \n ", std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"null", nullptr, std::nullopt, false},
      {"absent", Json(Json::value_t::discarded), std::nullopt, false},
      {"scheme in capitals", "HTTPS://hooks.example/x", std::nullopt, true},
      {"another scheme", "ftp://hooks.example/x", std::nullopt, true},
      {"no scheme", "hooks.example/x", std::nullopt, true},
      {"scheme after a letter", "xhttp://a", std::nullopt, true},
  };
  ASSERT_TRUE(call("lan_set_config", {{"enabled", false}, {"port", 4321}, {"webhookUrl", "https://before/"}}).ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json args = {{"enabled", false}, {"port", 4321}};
    if (!c.webhook.is_discarded()) args["webhookUrl"] = c.webhook;
    const std::string before = config_text();
    const Reply r = call("lan_set_config", args);
    if (c.refused) {
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(r.error_text(), BAD_SCHEME);
      EXPECT_EQ(config_text(), before);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error_text();
    EXPECT_EQ(r.value["webhookUrl"], c.stored.value_or(""));
    const Json got = call("lan_get_config").value;
    EXPECT_EQ(got["webhook_url"], c.stored ? Json(*c.stored) : Json(nullptr));
    EXPECT_EQ(call("lan_status").value["webhookUrl"], c.stored.value_or(""));
    // Restored for the next case, so a refusal is seen to leave the file alone.
    ASSERT_TRUE(call("lan_set_config", {{"enabled", false}, {"port", 4321}, {"webhookUrl", "https://before/"}}).ok);
  }
}

// Port 0 stands for the default port, in the file and in both answers; a port outside 0 to
// 65535 or a missing argument is refused before anything is written.
TEST_F(LanCommands, PortZeroIsTheDefaultPortAndBadArgumentsWriteNothing) {
  const Reply set = call("lan_set_config", {{"enabled", false}, {"port", 0}, {"webhookUrl", nullptr}});
  ASSERT_TRUE(set.ok) << set.error_text();
  EXPECT_EQ(set.value["port"], DEFAULT_LAN_PORT);
  EXPECT_EQ(set.value["running"], false);
  EXPECT_EQ(call("lan_get_config").value.dump(), "{\"enabled\":false,\"port\":9898,\"webhook_url\":null}");
  EXPECT_EQ(config_text(), "{\n  \"enabled\": false,\n  \"port\": 9898,\n  \"webhook_url\": null\n}");

  const std::string before = config_text();
  const struct {
    Json args;
    std::string error_start;
  } refused[] = {
      {{{"enabled", false}, {"port", 65536}}, "invalid args `port` for command `lan_set_config`: "},
      {{{"enabled", false}, {"port", -1}}, "invalid args `port` for command `lan_set_config`: "},
      {{{"enabled", false}, {"port", 80.5}}, "invalid args `port` for command `lan_set_config`: "},
      {{{"port", 80}}, "invalid args `enabled` for command `lan_set_config`: "},
      {{{"enabled", "yes"}, {"port", 80}}, "invalid args `enabled` for command `lan_set_config`: "},
      {{{"enabled", false}, {"port", 80}, {"webhookUrl", 5}},
       "invalid args `webhookUrl` for command `lan_set_config`: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    const Reply r = call("lan_set_config", c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error_text().rfind(c.error_start, 0), 0u) << r.error_text();
    EXPECT_EQ(config_text(), before);
  }
}

// A fresh installation reads the defaults; lan_status's keys come in their fixed order, and
// `locked` is true exactly when a PIN is set and the application is locked.
TEST_F(LanCommands, StatusKeysInOrderAndLocked) {
  EXPECT_EQ(call("lan_get_config").value.dump(), "{\"enabled\":false,\"port\":9898,\"webhook_url\":null}");
  const std::vector<std::string> order = {"enabled", "running", "port", "webhookUrl", "ips", "url", "qrSvg", "locked"};
  const struct {
    bool pin;
    bool unlocked;
    bool locked;
  } cases[] = {{false, true, false}, {false, false, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pin ") + (c.pin ? "set" : "unset") + (c.unlocked ? ", unlocked" : ", locked"));
    if (c.pin) {
      std::ofstream(root_ / ".pin_hash") << "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    } else {
      fs::remove(root_ / ".pin_hash");
    }
    state().unlocked = c.unlocked;
    const Reply r = call("lan_status");
    ASSERT_TRUE(r.ok) << r.error_text();
    EXPECT_EQ(keys(r.value), order);
    EXPECT_EQ(r.value["locked"], c.locked);
    EXPECT_EQ(r.value["enabled"], false);
    EXPECT_EQ(r.value["running"], false);
    EXPECT_EQ(r.value["port"], 9898);
    EXPECT_EQ(r.value["webhookUrl"], "");
    EXPECT_EQ(r.value["url"], "");
    EXPECT_EQ(r.value["qrSvg"], "");
  }

  // A running server: the same keys; the answer of lan_set_config is the status.
  state().unlocked = true;
  const std::uint16_t port = free_port();
  const Reply set = call("lan_set_config", {{"enabled", true}, {"port", port}});
  ASSERT_TRUE(set.ok) << set.error_text();
  port_ = port;
  EXPECT_EQ(keys(set.value), order);
  EXPECT_EQ(set.value["running"], true);
  EXPECT_EQ(set.value["enabled"], true);
  EXPECT_EQ(set.value["port"], port);
  // A hand-edited port shows at once in the status, before the server is restarted.
  std::ofstream(config_file(), std::ios::trunc) << "{\"enabled\":true,\"port\":8080,\"webhook_url\":null}";
  EXPECT_EQ(call("lan_status").value["port"], 8080);
  EXPECT_EQ(call("lan_status").value["running"], true);
}

// lan_qr refuses an address that is not listed, before it asks whether a server runs.
TEST_F(LanCommands, QrRefusesUnlistedAddressesFirst) {
  for (const char* ip : {"127.0.0.1", "not an address", "", "999.1.1.1"}) {
    SCOPED_TRACE(ip);
    const Reply r = call("lan_qr", {{"ip", ip}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error_text(), UNKNOWN_ADDRESS);
  }
  const Reply missing = call("lan_qr");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error_text().rfind("invalid args `ip` for command `lan_qr`: ", 0), 0u) << missing.error_text();
}

// Runs only inside the namespace prepared by the test below: its addresses are known, so every
// answer of lan_qr and lan_status can be checked exactly.
TEST_F(LanCommands, ChildQrAndStatusOverKnownAddresses) {
  if (!std::getenv("KARDELO_LAN_COMMANDS_NETNS_CHILD")) GTEST_SKIP() << "runs inside the namespace only";
  const std::vector<std::string> ips = lan::list_lan_ipv4();
  ASSERT_EQ(ips.size(), 2u);
  ASSERT_EQ(ips[0], "192.168.77.20");
  ASSERT_EQ(ips[1], "10.8.0.2");

  // Listed, but no server runs; a differently written form of a listed address is unknown.
  EXPECT_EQ(call("lan_qr", {{"ip", "10.8.0.2"}}).error_text(), NOT_RUNNING);
  EXPECT_EQ(call("lan_qr", {{"ip", "192.168.077.020"}}).error_text(), UNKNOWN_ADDRESS);
  EXPECT_EQ(call("lan_qr", {{"ip", " 10.8.0.2"}}).error_text(), UNKNOWN_ADDRESS);
  EXPECT_EQ(call("lan_status").value["ips"], Json(ips));
  EXPECT_EQ(call("lan_status").value["url"], "");

  const std::uint16_t port = free_port();
  const Reply set = call("lan_set_config", {{"enabled", true}, {"port", port}});
  ASSERT_TRUE(set.ok) << set.error_text();
  port_ = port;
  const std::string tail = ":" + std::to_string(port) + "/?t=" + token();
  EXPECT_EQ(set.value["url"], "http://192.168.77.20" + tail);
  EXPECT_EQ(set.value["qrSvg"].get<std::string>().rfind("<svg", 0), 0u);

  const Reply qr = call("lan_qr", {{"ip", "10.8.0.2"}});
  ASSERT_TRUE(qr.ok) << qr.error_text();
  EXPECT_EQ(keys(qr.value), (std::vector<std::string>{"url", "qrSvg"}));
  EXPECT_EQ(qr.value["url"], "http://10.8.0.2" + tail);
  EXPECT_EQ(qr.value["qrSvg"].get<std::string>().rfind("<svg", 0), 0u);
  EXPECT_NE(qr.value["qrSvg"], set.value["qrSvg"]);

  // Switched off: the address is still listed, the server is not running.
  ASSERT_TRUE(call("lan_set_config", {{"enabled", false}, {"port", port}}).ok);
  EXPECT_EQ(call("lan_qr", {{"ip", "10.8.0.2"}}).error_text(), NOT_RUNNING);
}

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(LanCommandsNetns, QrAndStatusInsideANetworkNamespace) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  const std::string script =
      "set -e; ip link set lo up;"
      "ip link add wlan0 type veth peer name wlan1;"
      "ip tuntap add tap0 mode tap;"
      "ip addr add 192.168.77.20/24 dev wlan0; ip addr add 10.8.0.2/24 dev tap0;"
      "ip link set wlan0 up;"
      "ip route add default via 192.168.77.1 dev wlan0;"
      "KARDELO_LAN_COMMANDS_NETNS_CHILD=1 exec '" +
      self_path() + "' --gtest_filter=LanCommands.ChildQrAndStatusOverKnownAddresses";
  const std::string cmd = "unshare -rn sh -c \"" + script + "\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
