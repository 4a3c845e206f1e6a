// The real program in test-host mode, driven over HTTP as the pages drive it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kardelo_test/test_host_process.h"

namespace {

using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;
using Json = nlohmann::ordered_json;

// Each test gives a TestHostProcess a temporary folder of its own and looks at what the program
// answers and what it leaves under com.zelvor.desktop there. Commands go through host.invoke when
// the answer matters, and through a bare client when the test has to choose the headers itself.
// State that must exist at startup, such as a PIN hash, is written before the host is constructed.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // st_mode also holds the file type, so a private folder reads 040700; the mask leaves 0700 to
  // compare with.
  return st.st_mode & 07777;
}

TEST(TestHostEndToEnd, FirstStartAnswersCommandsAndKeepsFoldersPrivate) {
  TempDir xdg;
  TestHostProcess host(xdg.path());
  const auto data = xdg.path() / "com.zelvor.desktop";

  auto auth = host.invoke("auth_status");
  ASSERT_TRUE(auth.ok) << auth.raw;
  // The raw text is compared, so the order of the keys is checked along with their values.
  EXPECT_EQ(
      auth.raw,
      R"({"ok":true,"value":{"pin_set":false,"biometric_available":false,"biometric_enabled":false,"unlocked":true}})");

  auto before = host.invoke("is_onboarding_done");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value, false);
  EXPECT_TRUE(host.invoke("mark_onboarding_done").ok);
  EXPECT_EQ(host.invoke("is_onboarding_done").value, true);
  EXPECT_TRUE(std::filesystem::is_regular_file(data / ".pref_onboarding_done"));

  // The argument is valid, which leaves the capital S as the reason for the refusal: command names
  // are case-sensitive.
  auto wrong_case = host.invoke("get_Status", Json{{"projectId", "p"}});
  EXPECT_FALSE(wrong_case.ok);
  EXPECT_EQ(wrong_case.value, "Command get_Status not found");

  auto missing = host.invoke("get_status", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `projectId` for command `get_status`: command get_status missing required key projectId");

  auto wrong_type = host.invoke("get_status", Json{{"projectId", 5}});
  EXPECT_FALSE(wrong_type.ok);
  EXPECT_EQ(wrong_type.value,
            "invalid args `projectId` for command `get_status`: invalid type: integer `5`, expected a string");

  // No project was created in this fresh folder, and an unknown id gives zero counts and "idle",
  // not an error.
  auto idle = host.invoke("get_status", Json{{"projectId", "20260101_000000_abcdef"}});
  ASSERT_TRUE(idle.ok);
  EXPECT_EQ(idle.raw,
            R"({"ok":true,"value":{"total":0,"preprocessed":0,"processed":0,"skipped":0,"failed":0,"status":"idle"}})");

  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "projects"), 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(data / "local_models"));
  EXPECT_EQ(mode_of(data / ".pref_onboarding_done"), 0600u);
}

TEST(TestHostEndToEnd, RequestsWithoutTheTokenOrFromAnotherOriginAreRefused) {
  TempDir xdg;
  TestHostProcess host(xdg.path());
  auto c = host.client();

  auto no_token = c.Post("/ipc/auth_status", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);

  auto wrong_token =
      c.Post("/ipc/auth_status", httplib::Headers{{"X-Kardelo-Token", std::string(32, '0')}}, "{}", "application/json");
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 403);

  // The token is right this time, so the 403 comes from the Origin header alone.
  auto foreign_origin =
      c.Post("/ipc/auth_status", httplib::Headers{{"X-Kardelo-Token", host.token()}, {"Origin", "http://evil.example"}},
             "{}", "application/json");
  ASSERT_TRUE(foreign_origin);
  EXPECT_EQ(foreign_origin->status, 403);

  auto page_without_token = c.Get("/");
  ASSERT_TRUE(page_without_token);
  EXPECT_EQ(page_without_token->status, 403);

  // The page takes its token from the query string, and the answer sets a cookie that scripts
  // cannot read.
  auto page = c.Get(("/?token=" + host.token()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
}

TEST(TestHostEndToEnd, StartsLockedWhenAPinHashExists) {
  TempDir xdg;
  const auto data = xdg.path() / "com.zelvor.desktop";
  std::filesystem::create_directories(data);
  {
    // The file has to be there before the host starts, since the test is about the state at
    // startup.
    std::FILE* f = std::fopen((data / ".pin_hash").c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
  }
  TestHostProcess host(xdg.path());
  auto auth = host.invoke("auth_status");
  EXPECT_EQ(auth.value["pin_set"], true);
  EXPECT_EQ(auth.value["unlocked"], false);
  // get_status still answers while the program is locked.
  auto status = host.invoke("get_status", Json{{"projectId", "any"}});
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["status"], "idle");
}

}  // namespace
