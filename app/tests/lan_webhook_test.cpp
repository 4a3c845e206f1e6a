// The completion webhook against a loopback receiver: what is sent, when nothing is, and the one
// line written for each kind of failure, which never repeats the address.
#include <httplib.h>

#include <thread>

#include "common/log.h"
#include "kardelo_test/wait.h"
#include "lan_server/addresses.h"
#include "lan_server/config.h"
#include "lan_server/lan_commands.h"
#include "lan_server/webhook.h"
#include "processing/start.h"
#include "support/lan_fixture.h"

namespace {

using namespace lan_test;
using zelvor_app::RunSummary;

// Runs an HTTP receiver on loopback inside the test process, lets the webhook code post to it, and
// checks both the requests that arrive and the log lines written. Most handlers append to
// received_ under mutex_ on the receiver's threads; test bodies read it back through received(),
// which polls, so no test relies on the request having arrived when the send call returns.
// configure() saves the settings that send_completion_webhook works from, so it has to come before
// the send it is meant to affect.
class LanWebhook : public LanServerBench {
 protected:
  void SetUp() override {
    LanServerBench::SetUp();
    receiver_.Post("/ok", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 204;
    });
    receiver_.Post("/fail", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 500;
    });
    // The target is a route that records. If the sender followed the redirect, an extra "/ok"
    // entry would show up in received_.
    receiver_.Post("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", "/ok");
    });
    // Answers after 2500 ms, well past the 500 ms timeout the failure test gives this address. It
    // records nothing.
    receiver_.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.status = 200;
    });
    // The route is a regular expression, hence the escaped dots. It puts Discord's webhook address
    // text into a loopback path, so the Discord body can be received locally.
    receiver_.Post(R"(/hook/\.discord\.com/api/webhooks/1/secret)",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     record(req);
                     res.status = 204;
                   });
    // Binding before the thread starts means receiver_port_ is already set when hook() builds an
    // address. Waiting for is_running() keeps a test from posting to, or stopping, a server that
    // has not begun to listen.
    receiver_port_ = receiver_.bind_to_any_port("127.0.0.1");
    receiver_thread_ = std::thread([this] { receiver_.listen_after_bind(); });
    ASSERT_TRUE(kardelo_test::eventually([&] { return receiver_.is_running(); }));
  }
  void TearDown() override {
    // stop() makes listen_after_bind() return, which lets join() finish. The join must come before
    // the members are destroyed, because the handlers use mutex_ and received_.
    receiver_.stop();
    receiver_thread_.join();
    LanServerBench::TearDown();
  }
  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> g(mutex_);
    received_.push_back({req.path, req.body, req.get_header_value("Content-Type")});
  }
  struct Received {
    std::string path, body, content_type;
  };
  // Returns a copy of everything recorded so far, once at_least entries exist or the wait runs
  // out. Running out is not reported, so callers check the size themselves. The result can hold
  // more than at_least entries, which is how an unwanted extra request is noticed.
  std::vector<Received> received(std::size_t at_least, int wait_ms = 5000) {
    kardelo_test::eventually(
        [&] {
          std::lock_guard<std::mutex> g(mutex_);
          return received_.size() >= at_least;
        },
        std::chrono::milliseconds(wait_ms));
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
  }
  std::string hook(const std::string& path) { return "http://127.0.0.1:" + std::to_string(receiver_port_) + path; }
  // An empty optional saves a settings file without an address, which is a different case from
  // having no file. The ASSERT leaves only this helper: a failed save marks the test as failed but
  // does not stop its body.
  void configure(std::optional<std::string> url) {
    ASSERT_TRUE(save_lan_config(state().config_path, LanConfig{false, 9898, std::move(url)}).ok());
  }

  httplib::Server receiver_;
  int receiver_port_ = 0;
  std::thread receiver_thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

// Collects the lines written through the log seam.
struct Lines {
  std::mutex m;
  std::vector<std::string> lines;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the mutex
  // and the vector exist for as long as the sink can be called.
  vxr_core::ScopedLogSink sink{[this](vxr_core::LogLevel, std::string_view line) {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(line);
  }};
  std::vector<std::string> wait_for(std::size_t n, int wait_ms = 8000) {
    kardelo_test::eventually(
        [&] {
          std::lock_guard<std::mutex> g(m);
          return lines.size() >= n;
        },
        std::chrono::milliseconds(wait_ms));
    std::lock_guard<std::mutex> g(m);
    return lines;
  }
};

// The generic body test expects these as total 3, recognized 2, skipped 1, failed 0 and
// needsReview 1.
const RunSummary SUMMARY{3, 2, 1, 0, 1};

TEST_F(LanWebhook, NoAddressSendsNothing) {
  Lines log;
  zelvor_app::lan::send_completion_webhook(app_, "p", SUMMARY);  // no settings file at all
  configure(std::nullopt);
  zelvor_app::lan::send_completion_webhook(app_, "p", SUMMARY);
  // A marker sent after them: once it has arrived, anything the two calls had sent would have
  // arrived as well.
  configure(hook("/ok"));
  zelvor_app::lan::send_completion_webhook(app_, "marker", SUMMARY);
  const auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find("\"projectId\":\"marker\""), std::string::npos) << got[0].body;
  // Having no address is not a failure, so it must not write a line either.
  EXPECT_TRUE(log.wait_for(1, 0).empty());
}

// A finished run reaches the webhook through the hook the LAN commands install; before they are
// registered, or once the hook is removed, a finished run sends nothing.
TEST_F(LanWebhook, AFinishedRunReachesTheWebhookOnceTheLanCommandsAreRegistered) {
  configure(hook("/ok"));
  // The hook is set without an app handle and so outlives a single fixture. Clearing it first
  // keeps one left by another test from sending "before".
  zelvor_app::processing::set_run_finished_hook(nullptr);
  zelvor_app::processing::announce_run_finished(app_, "before", SUMMARY);
  zelvor_app::CommandTable table;
  zelvor_app::register_lan_commands(table);
  zelvor_app::processing::announce_run_finished(app_, "registered", SUMMARY);
  const auto got = received(1);
  // Cleared ahead of the assertions, since a failing ASSERT returns at once and would leave the
  // hook installed for later tests.
  zelvor_app::processing::set_run_finished_hook(nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find("\"projectId\":\"registered\""), std::string::npos) << got[0].body;
  EXPECT_NE(got[0].body.find("\"total\":3"), std::string::npos) << got[0].body;
}

TEST_F(LanWebhook, GenericBodyWithAndWithoutTheServer) {
  Lines log;
  const std::string id = create_project("團");
  configure(hook("/ok"));
  zelvor_app::lan::send_completion_webhook(app_, id, SUMMARY);
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content_type, "application/json");
  // Stops at the opening quote of the timestamp, whose value changes from run to run. The
  // rfind(prefix, 0) == 0 check below means "starts with", so key order and the unescaped UTF-8
  // name are fixed as well.
  const std::string prefix = "{\"event\":\"recognition.completed\",\"projectId\":\"" + id +
                             "\",\"projectName\":\"團\",\"summary\":{\"total\":3,\"recognized\":2,\"skipped\":1,"
                             "\"failed\":0,\"needsReview\":1},\"timestamp\":\"";
  EXPECT_EQ(got[0].body.rfind(prefix, 0), 0u) << got[0].body;
  EXPECT_EQ(got[0].body.find("download"), std::string::npos);

  ASSERT_TRUE(start().ok());
  zelvor_app::lan::send_completion_webhook(app_, id, SUMMARY);
  got = received(2);
  ASSERT_EQ(got.size(), 2u);
  // A machine without a LAN IPv4 address gets no download link even while the server runs, so the
  // expectation depends on the host. Otherwise the link uses the first listed address and carries
  // the access token.
  const auto ips = zelvor_app::lan::list_lan_ipv4();
  if (ips.empty()) {
    EXPECT_EQ(got[1].body.find("download"), std::string::npos);
  } else {
    const std::string link =
        "http://" + ips[0] + ":" + std::to_string(port_) + "/api/projects/" + id + "/export.json?t=" + token();
    EXPECT_NE(got[1].body.find("\"download\":{\"json\":\"" + link + "\""), std::string::npos) << got[1].body;
  }
  EXPECT_TRUE(log.wait_for(1, 200).empty()) << "a 204 answer wrote a line";
}

TEST_F(LanWebhook, FailuresWriteOneLineWithoutTheAddress) {
  Lines log;
  struct Case {
    std::string url;
    std::string line;
    std::chrono::milliseconds timeout;
  };
  // The texts after "send failed:" are libcurl's own error strings. The last two addresses fail
  // before any request reaches the receiver, and they are the ones containing "secret", which the
  // check in the loop looks for.
  const std::vector<Case> cases = {
      {hook("/fail"), "[lan_server] webhook non-2xx: 500 Internal Server Error", std::chrono::milliseconds(10000)},
      {hook("/moved"), "[lan_server] webhook non-2xx: 302 Found", std::chrono::milliseconds(10000)},
      {hook("/slow"), "[lan_server] webhook send failed: Timeout was reached", std::chrono::milliseconds(500)},
      {"ftp://127.0.0.1/secret-path", "[lan_server] webhook send failed: Unsupported protocol",
       std::chrono::milliseconds(10000)},
      {"http://[bad/secret-path", "[lan_server] webhook send failed: URL using bad/illegal format or missing URL",
       std::chrono::milliseconds(10000)},
  };
  std::size_t expected_lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    zelvor_app::lan::post_webhook(c.url, "{}", c.timeout);
    // Lines accumulate across cases, so the third case expects exactly three. The exact count also
    // catches a second line written by an earlier case.
    const auto lines = log.wait_for(++expected_lines);
    ASSERT_EQ(lines.size(), expected_lines);
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(lines.back().find("secret"), std::string::npos);
  }
  // The redirect was reported, not followed.
  for (const auto& r : received(0, 0)) EXPECT_NE(r.path, "/ok");
}

TEST_F(LanWebhook, DiscordAddressGetsTheEmbed) {
  Lines log;
  configure(hook("/hook/.discord.com/api/webhooks/1/secret"));
  // An id with no matching project still produces a message.
  zelvor_app::lan::send_completion_webhook(app_, "no-such-project", SUMMARY);
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.rfind("{\"embeds\":[{\"color\":1013358,\"description\":\"**總張數** 3", 0), 0u) << got[0].body;
  EXPECT_NE(got[0].body.find("\"title\":\"辨識完成\"}],\"username\":\"Kardelo\"}"), std::string::npos);
  EXPECT_TRUE(log.wait_for(1, 200).empty());
}

}  // namespace
