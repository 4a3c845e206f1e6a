// The real LAN server on 127.0.0.1 driven by the curl program: the access check, the route
// table, the upload route's limits and answers, the project, status and export routes, and the
// server's restart and bind failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "project/photo_import.h"
#include "support/lan_fixture.h"

namespace {

using namespace lan_test;

// The tests compare these texts byte for byte with the answers, so a change of wording on the
// server has to be made here too.
constexpr const char* FORBIDDEN = "未授權的區網存取：請重新掃描電腦端顯示的 QR code 或網址";
constexpr const char* LOCKED = "桌面 App 已鎖定，請先在電腦端解鎖後再使用區網上傳";

class LanServerE2e : public LanServerBench {};

TEST_F(LanServerE2e, AccessCheckTable) {
  ASSERT_TRUE(start().ok());
  const std::string t = token();
  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Room for the percent sign, two hexadecimal digits and the closing NUL. A token starting with
  // 'a' gives "%61", which decodes to the right character but must still be refused.
  char escaped[4];
  std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(t[0]));
  struct Case {
    std::string query;
    bool locked;
    int status;
  };
  // The first "t" piece decides, whatever follows it, and it is compared as sent: no
  // percent-decoding, no case folding, no prefix match. The last two rows fix the order of the
  // checks: a wrong token on a locked app gets 403, and the lock's 423 is told only to a holder of
  // the right token.
  const std::vector<Case> cases = {
      {"", false, 403},
      {"?", false, 403},
      {"?t=", false, 403},
      {"?x=1&t=" + t, false, 200},
      {"?&&t=" + t + "&", false, 200},
      {"?t=" + t + "&t=wrong", false, 200},
      {"?t=wrong&t=" + t, false, 403},
      {"?T=" + t, false, 403},
      {"?tt=" + t, false, 403},
      {"?t=" + upper, false, 403},
      {"?t=" + std::string(escaped) + t.substr(1), false, 403},
      {"?t=" + t + "a", false, 403},
      {"?t=" + t.substr(0, 63), false, 403},
      {"?t=wrong", true, 403},
      {"?t=" + t, true, 423},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("query \"" + c.query + "\" locked " + std::to_string(c.locked));
    // The cases share one running server, so each sets the lock state itself rather than
    // inheriting the previous row's.
    state().unlocked.store(!c.locked);
    const CurlAnswer a = curl({url("/api/projects" + c.query)});
    EXPECT_EQ(a.status, c.status);
    // No project was created in this test, so an accepted request lists an empty array.
    const std::string expected_body = c.status == 403 ? FORBIDDEN : c.status == 423 ? LOCKED : "[]";
    EXPECT_EQ(a.body, expected_body);
    EXPECT_EQ(a.header("content-type"), c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
  }
  // An unlock takes effect with the very next request, without a new token.
  state().unlocked.store(true);
  EXPECT_EQ(curl({with_token("/api/projects")}).status, 200);
}

TEST_F(LanServerE2e, RouteTableNotFoundMethodsAndHead) {
  ASSERT_TRUE(start().ok());
  struct Case {
    std::string method, path;
    bool with_token;
    int status;
    std::string allow;
  };
  // For everything but the page at "/", the access check comes before routing answers. An unknown
  // path or a wrong method without a token is therefore 403, and shows as 404 or 405 only once the
  // token is there. The page stays open even with a stale token in its address.
  const std::vector<Case> cases = {
      {"GET", "/", false, 200, ""},
      {"GET", "/?t=stale", false, 200, ""},
      {"POST", "/", false, 405, "GET,HEAD"},
      {"GET", "/favicon.ico", false, 403, ""},
      {"GET", "/favicon.ico", true, 404, ""},
      {"GET", "/api/projects/", true, 404, ""},
      {"GET", "/api/projects/x/upload", true, 405, "POST"},
      {"GET", "/api/projects/x/upload", false, 403, ""},
      {"POST", "/api/projects", true, 405, "GET,HEAD"},
      {"DELETE", "/api/projects/x/status", false, 403, ""},
      {"GET", "/api/projects//status", true, 404, ""},
      {"GET", "/api/projects/x/other", true, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.with_token ? " with token" : ""));
    const CurlAnswer a = curl({"-X", c.method, c.with_token ? with_token(c.path) : url(c.path)});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("allow"), c.allow);
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(a.body, "");
    }
  }
  const CurlAnswer page = curl({url("/")});
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Kardelo · 區網上傳"), std::string::npos);
  const CurlAnswer head = curl({"-I", url("/")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/html; charset=utf-8");
  // With -I curl writes the received headers to its output, so output equal to the headers means
  // no body followed them.
  EXPECT_EQ(head.body, head.headers) << "HEAD answered a body";
}

TEST_F(LanServerE2e, RefusedUploadIsAnsweredWithoutReadingItsBody) {
  ASSERT_TRUE(start().ok());
  // The project exists, which leaves the stale token as the reason for the refusal.
  const std::string id = create_project("團");
  const fs::path big = write_file("big.jpg", std::string(60 * 1024 * 1024, 'x'));
  // curl asks with Expect: 100-continue first; the refusal comes instead of the go-ahead.
  const CurlAnswer a = curl({"-F", "files=@" + big.string(), url("/api/projects/" + id + "/upload?t=stale")});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, FORBIDDEN);
  // The bound is 1 MiB against a body of 60 MiB, far below what sending the file would count.
  EXPECT_LT(a.uploaded_bytes, 1024 * 1024) << "the refused body was sent";

  // A client that sends without asking gets the refusal before it has sent a byte of its body.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The head announces 62914560 bytes (60 MiB) and has no Expect line. Nothing is sent after it,
  // so a server that waited for the body before checking the token would stay silent.
  const std::string head = "POST /api/projects/" + id +
                           "/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                           "Content-Length: 62914560\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // Five seconds without an answer make recv return -1, so the size check below fails instead of
  // the test hanging.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[1024];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 403", 0), 0u);
  // The announced body was never read. On a kept connection its bytes would be taken for the next
  // request, so the server has to close.
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("Connection: close"), std::string::npos);
  // The import's hash list was never created, so the refused request left the project untouched.
  EXPECT_FALSE(fs::exists(state().projects_dir / id / "images" / ".hashes"));
}

TEST_F(LanServerE2e, UploadRequestChecksBeforeTheBody) {
  ASSERT_TRUE(start().ok());
  const fs::path photo = write_file("a.jpg", "photo-bytes");
  struct Case {
    std::string path;
    std::vector<std::string> extra;
    int status;
    std::string body;
  };
  // Some rows carry two faults to fix which check wins. The JSON request for ".." is answered
  // about its boundary, so the content type is checked before the id. The empty file sent to an
  // absent project is answered as "no pictures", so that check precedes the project lookup. An id
  // that is not UTF-8 once decoded has its own message.
  const std::vector<Case> cases = {
      {"/api/projects/a%2Fb/upload", {"-F", "files=@" + photo.string()}, 400, "Invalid project ID"},
      {"/api/projects/%2E%2E/upload", {"-F", "files=@" + photo.string()}, 400, "Invalid project ID"},
      {"/api/projects/%FF/upload", {"-F", "files=@" + photo.string()}, 400, "Invalid URL: Invalid UTF-8 in `id`"},
      {"/api/projects/%2E%2E/upload",
       {"-H", "Content-Type: application/json", "--data-binary", "{}"},
       400,
       "Invalid `boundary` for `multipart/form-data` request"},
      {"/api/projects/p/upload",
       {"-H", "Content-Type: multipart/form-data", "--data-binary", "x"},
       400,
       "Invalid `boundary` for `multipart/form-data` request"},
      {"/api/projects/20990101_000000_abcdef/upload", {"-F", "files=@" + photo.string()}, 400, "Project not found"},
      {"/api/projects/20990101_000000_abcdef/upload",
       {"-F", "files=@" + write_file("e.jpg", "").string()},
       400,
       "沒有收到任何圖片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.extra.back());
    std::vector<std::string> args = c.extra;
    // The same helper adds a valid token to each path, so none of these rows stops at the access
    // check.
    args.push_back(with_token(c.path));
    const CurlAnswer a = curl(args);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(starts_.load(), 0);
}

TEST_F(LanServerE2e, PartLimitAndDuplicates) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  const std::string upload = with_token("/api/projects/" + id + "/upload");
  const fs::path images = state().projects_dir / id / "images";

  // One byte more than 25 * 1024 * 1024 = 26,214,400, the largest part accepted below.
  const fs::path over = write_file("over.jpg", std::string(26'214'401, 'o'));
  const fs::path small = write_file("first.jpg", "first");
  // The good part goes first on purpose: it is complete by the time the oversized one is refused,
  // and still must not be imported.
  CurlAnswer a = curl({"-F", "files=@" + small.string(), "-F", "files=@" + over.string(), upload});
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "單張圖片超過上限（25MB）");
  EXPECT_FALSE(fs::exists(images / ".hashes")) << "parts before the refused one were imported";

  // Exactly at the limit is accepted. The upper-case extension also checks that the stored name
  // gets a lower-case one.
  const fs::path exact = write_file("IMG_1.PNG", std::string(26'214'400, 'e'));
  a = curl({"-F", "files=@" + exact.string(), upload});
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"uploaded":1,"skipped":0,"scheduled":true})");
  EXPECT_EQ(a.header("content-type"), "application/json");
  bool png = false;
  for (const auto& e : fs::directory_iterator(images)) png = png || e.path().extension() == ".png";
  EXPECT_TRUE(png) << "IMG_1.PNG was not stored as png";
  // This first stored photo starts the run that the following uploads find in progress.
  EXPECT_EQ(starts_.load(), 1);

  // Two identical parts: one stored, one skipped; the run already "processing" is re-queued.
  const fs::path twin = write_file("twin.jpg", "twin-bytes");
  a = curl({"-F", "files=@" + twin.string(), "-F", "files=@" + twin.string(), upload});
  EXPECT_EQ(a.body, R"({"uploaded":1,"skipped":1,"scheduled":true})");
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_EQ(state().rerun_requests.snapshot().count(id), 1u);
  // Nothing new was stored, so no run is scheduled and no event is sent.
  a = curl({"-F", "files=@" + twin.string(), upload});
  EXPECT_EQ(a.body, R"({"uploaded":0,"skipped":1,"scheduled":false})");

  const auto sent = events();
  // Four uploads, two events: the one refused with 413 and the one with only a duplicate sent
  // none. Index 1 is therefore the twin upload, with one stored and one skipped.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, "lan-upload-scheduled");
  EXPECT_EQ(sent[1].second["projectName"], "團");
  EXPECT_EQ(sent[1].second["uploaded"], 1);
  EXPECT_EQ(sent[1].second["skipped"], 1);
}

TEST_F(LanServerE2e, ProjectsStatusAndExports) {
  ASSERT_TRUE(start().ok());
  // A quote, a backslash and a tab in the name must each come back escaped in the JSON below.
  const std::string id = create_project("名\"單\\\t");
  CurlAnswer a = curl({with_token("/api/projects")});
  EXPECT_EQ(a.body, "[{\"id\":\"" + id + "\",\"name\":\"名\\\"單\\\\\\t\",\"recordCount\":0}]");

  a = curl({with_token("/api/projects/" + id + "/status")});
  EXPECT_EQ(a.body, R"({"status":"idle"})");
  // The status route answers "idle" for an id it has no job for, even "..", whereas the export
  // routes below refuse the same id with 400.
  a = curl({with_token("/api/projects/%2E%2E/status")});
  EXPECT_EQ(a.body, R"({"status":"idle"})");
  (*state().jobs.lock())[id] = JobStatus{"processing", 5, 4, 3, 1, 1};
  a = curl({with_token("/api/projects/" + id + "/status")});
  // Total, preprocessed and processed were given the different values 5, 4 and 3, so a mix-up
  // among them would show. The keys come in alphabetical order.
  EXPECT_EQ(a.body, R"({"failed":1,"preprocessed":4,"processed":3,"skipped":1,"status":"processing","total":5})");
  EXPECT_EQ(a.header("content-type"), "application/json");

  struct Case {
    std::string leaf, type, ext;
  };
  for (const Case& c : std::vector<Case>{
           {"export.json", "application/json; charset=utf-8", "json"},
           {"export.csv", "text/csv; charset=utf-8", "csv"},
           {"export.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"}}) {
    SCOPED_TRACE(c.leaf);
    a = curl({with_token("/api/projects/" + id + "/" + c.leaf)});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), c.type);
    const std::string disposition = a.header("content-disposition");
    // rfind from position 0 is a prefix test. The header must offer both the plain file name and
    // the UTF-8 form, which carries names outside ASCII.
    EXPECT_EQ(disposition.rfind("attachment; filename=\"", 0), 0u) << disposition;
    EXPECT_NE(disposition.find("." + c.ext + "\"; filename*=UTF-8''"), std::string::npos) << disposition;
    a = curl({with_token("/api/projects/%2E%2E/" + c.leaf)});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Invalid project ID");
    // A well-formed id without a project is 404 here, while the upload route answers the same id
    // with 400.
    a = curl({with_token("/api/projects/20990101_000000_abcdef/" + c.leaf)});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "Project not found");
  }
}

TEST_F(LanServerE2e, RestartOnTheSamePortGivesANewTokenAndRefusesTheOld) {
  ASSERT_TRUE(start().ok());
  const std::string old_token = token();
  ASSERT_EQ(old_token.size(), 64u);
  // Answered requests can leave recently closed connections on the port, and the restart below has
  // to bind it all the same.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(curl({with_token("/api/projects")}).status, 200);
  ASSERT_TRUE(start(port_).ok());
  const std::string new_token = token();
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(curl({url("/api/projects?t=" + old_token)}).status, 403);
  // The old token gets 403 and not 404: with a stale token even an unknown path is not revealed.
  EXPECT_EQ(curl({url("/favicon.ico?t=" + old_token)}).status, 403);
  EXPECT_EQ(curl({url("/?t=" + old_token)}).status, 200);
  EXPECT_EQ(curl({url("/api/projects?t=" + new_token)}).status, 200);
}

TEST_F(LanServerE2e, PortHeldByAnotherProgramIsTheBindError) {
  ASSERT_TRUE(start().ok());  // a server already running on another port is stopped by the failed start
  // The address is left with port 0, so the system picks a free one at bind; getsockname then
  // reads back which port is held.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t held = ntohs(a.sin_port);
  // Remembered because the last check has to reach the first server's port, not the held one.
  const std::uint16_t previous = port_;

  const auto t0 = std::chrono::steady_clock::now();
  auto started = restart_lan_server(app_, state(), held, true);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::close(other);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message(),
            "無法綁定埠 " + std::to_string(held) + "（可能已被其他程式占用）：Address already in use (os error 98)");
  // An immediate failure would return at once. The wait shows that the bind was tried again for a
  // while before giving up.
  EXPECT_GE(waited, std::chrono::milliseconds(450)) << "the address-in-use retries did not run";
  // A failed start leaves no server behind: the old one is stopped and nothing takes its place.
  EXPECT_FALSE(state().lan_server.lock()->has_value());
  port_ = previous;
  EXPECT_NE(curl({url("/")}).status, 200) << "the previous server still answers";
}

TEST_F(LanServerE2e, PhotosThatCannotBeWrittenAnswerAnErrorAndLeaveNothingPartial) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  const fs::path images = state().projects_dir / id / "images";
  // The second photo's write fails, as on a full disk.
  std::atomic<int> photo_writes{0};
  // The lambda bounds the life of the fault hook. It is gone when the answer is returned, so the
  // second upload at the end writes normally.
  const CurlAnswer a = [&] {
    vxr_core::io::ScopedFaultHook fault([&](vxr_core::io::FaultPoint point, const fs::path& path) {
      // The counter comes last so that short-circuiting leaves it untouched for other files, such
      // as .hashes. The hook then fires once, on the second photo write.
      return point == vxr_core::io::FaultPoint::Write && path.parent_path() == images && path.extension() == ".jpg" &&
             ++photo_writes == 2;
    });
    return curl({"-F", "files=@" + write_file("one.jpg", "one").string(), "-F",
                 "files=@" + write_file("two.jpg", "two").string(), with_token("/api/projects/" + id + "/upload")});
  }();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "處理失敗：1 張照片無法寫入");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(images)) files.push_back(e.path().filename());
  ASSERT_EQ(files.size(), 2u) << "one photo and .hashes, nothing partial";
  const auto lines = vxr_core::project::hash_lines(read_all(images / ".hashes"));
  ASSERT_EQ(lines.size(), 1u);
  // Only the photo that reached the disk is recorded. Had the hash of "two" been listed as well,
  // sending it again would skip a photo that is not there.
  EXPECT_EQ(lines[0], vxr_core::sha256_hex("one"));

  // Sending again stores the missing photo and skips the stored one.
  const CurlAnswer again =
      curl({"-F", "files=@" + write_file("one.jpg", "one").string(), "-F",
            "files=@" + write_file("two.jpg", "two").string(), with_token("/api/projects/" + id + "/upload")});
  EXPECT_EQ(again.body, R"({"uploaded":1,"skipped":1,"scheduled":true})");
}

}  // namespace
