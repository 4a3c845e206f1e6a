/*
 * Lets a second start reach the window that already holds a data folder, over a Unix socket in
 * that folder. The running side accepts on the GTK main loop: each connection becomes a
 * heap-allocated Request that an asynchronous read fills, and the read's callback checks the line,
 * presents the window, answers and frees the request. The asking side is plain blocking socket
 * code that connects, sends one line and polls for the answer until a deadline. Both sides share
 * the socket name, the request word and the answer, so these must change together.
 */
#include "window/window_presence.h"

#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/atomic_file.h"
#include "common/log.h"

namespace kardelo::window {

namespace fs = std::filesystem;

namespace {

// A request is one line: "present", or "present " and the startup-notification id.
constexpr std::string_view REQUEST_WORD = "present";
constexpr std::string_view ANSWER = "ok\n";
// The longest request this code sends is "present", a blank, a 256-byte id and a newline, 265
// bytes, so it fits with room to spare.
constexpr std::size_t MAX_REQUEST_BYTES = 512;
constexpr std::size_t MAX_STARTUP_ID_BYTES = 256;
// A client that connects and sends nothing is dropped after this long.
constexpr guint REQUEST_TIMEOUT_SECS = 5;

// The time of the operator's action that a startup-notification id carries ("…_TIME<ms>"), or
// GDK_CURRENT_TIME when it carries none.
guint32 startup_time(const std::string& id) {
  // The last "_TIME" counts, since the text before it is free: "host_TIME81234" gives 81234.
  const auto at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  guint64 value = 0;
  const char* digits = id.c_str() + at + 5;
  // g_ascii_strtoull would skip blanks and accept a sign, so the first character must be a digit.
  if (!g_ascii_isdigit(*digits)) return GDK_CURRENT_TIME;
  value = g_ascii_strtoull(digits, nullptr, 10);
  // X11 times have 32 bits; 4294967296 would be cut to 0, so larger values fall back explicitly.
  return value > G_MAXUINT32 ? GDK_CURRENT_TIME : static_cast<guint32>(value);
}

// An id as the desktop makes them: printable ASCII without blanks, of a sane length.
bool plausible_startup_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_STARTUP_ID_BYTES) return false;
  for (char c : id) {
    // Bytes above 127 fail whether char is signed (negative, so below the blank) or unsigned
    // (above '~'). Refusing newlines keeps the request on one line.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// Shows, de-iconifies, raises and focuses `window`. The startup id, when there is one, also ends
// the desktop's startup notification of the second start (its busy cursor).
void bring_forward(GtkWindow* window, const std::string& startup_id) {
  if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
  gtk_window_present_with_time(window, startup_time(startup_id));
}

// One connection being read; owns a reference to the window and to the connection.
struct Request {
  GtkWindow* window;
  GSocketConnection* connection;
  char bytes[MAX_REQUEST_BYTES];

  Request(GtkWindow* w, GSocketConnection* c)
      : window(GTK_WINDOW(g_object_ref(w))), connection(G_SOCKET_CONNECTION(g_object_ref(c))) {}

  // Closing the stream first ends the client's wait even when no answer was written, as after an
  // unknown request.
  ~Request() {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(window);
  }

  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

// Takes the request back from the asynchronous call, so every return below closes the connection
// and drops both references.
void request_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    vxr_core::log_warn("[window] a request to come forward could not be read: %s", error->message);
    g_error_free(error);
    return;
  }
  // The buffer is not zero-terminated: only the first n bytes are valid. A client that closes
  // without sending gives n = 0, an empty line that the check below refuses.
  std::string_view line(request->bytes, static_cast<std::size_t>(n));
  if (const auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  // The word must end the line or be followed by a blank, so "presently" is refused.
  if (line.substr(0, REQUEST_WORD.size()) != REQUEST_WORD ||
      (line.size() > REQUEST_WORD.size() && line[REQUEST_WORD.size()] != ' ')) {
    vxr_core::log_warn("[window] an unknown request on the window's socket was ignored");
    return;
  }
  std::string_view id = line.size() > REQUEST_WORD.size() ? line.substr(REQUEST_WORD.size() + 1) : std::string_view();
  // An id that fails the check is dropped, but the window still comes forward.
  bring_forward(request->window, plausible_startup_id(id) ? std::string(id) : std::string());
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(request->connection));
  if (!g_output_stream_write_all(out, ANSWER.data(), ANSWER.size(), nullptr, nullptr, &error)) {
    vxr_core::log_warn("[window] the answer to a request to come forward was not sent: %s", error->message);
    g_error_free(error);
  }
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer window) {
  // The timeout makes a pending read fail, which runs request_read and so frees the request of a
  // silent client.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), REQUEST_TIMEOUT_SECS);
  // Owned by request_read from here on.
  Request* request = std::make_unique<Request>(GTK_WINDOW(window), connection).release();
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  // The read writes into the request after this function has returned, so the buffer must live on
  // the heap until the callback.
  g_input_stream_read_async(in, request->bytes, sizeof request->bytes, G_PRIORITY_DEFAULT, nullptr, request_read,
                            request);
  return TRUE;
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;

  ~FdCloser() { ::close(fd); }
};

}  // namespace

WindowPresence::WindowPresence(GtkWindow* window, const fs::path& data_dir) {
  const fs::path path = data_dir / WINDOW_SOCKET_NAME;
  // A file left by an earlier run: this process holds the folder, so no window listens on it.
  ::unlink(path.c_str());
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  service_ = g_socket_service_new();
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!listening) {
    vxr_core::log_warn("[window] cannot listen on %s (a second start will not bring this window forward): %s",
                       path.c_str(), error->message);
    g_error_free(error);
    // The null pointer tells the destructor that there is nothing to stop.
    g_object_unref(service_);
    service_ = nullptr;
    return;
  }
  // The handler gets the window as a bare pointer, so the window must outlive the service; each
  // request then takes its own reference.
  g_signal_connect(service_, "incoming", G_CALLBACK(incoming), window);
  g_socket_service_start(service_);
}

// The socket file stays in the folder; the next constructor unlinks it before binding.
WindowPresence::~WindowPresence() {
  if (!service_) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

vxr_core::Status ask_window_forward(const fs::path& data_dir, const std::string& startup_id) {
  const fs::path path = data_dir / WINDOW_SOCKET_NAME;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, because the zeroed address must keep one byte for the terminator.
  if (path.native().size() >= sizeof address.sun_path) {
    return vxr_core::Error{"the path " + path.string() + " is too long for a socket"};
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return vxr_core::Error{"cannot make a socket: " + vxr_core::io::os_error_text(errno), errno};
  const FdCloser closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return vxr_core::Error{"no window listens on " + path.string() + ": " + vxr_core::io::os_error_text(err), err};
  }
  std::string request(REQUEST_WORD);
  if (plausible_startup_id(startup_id)) request += " " + startup_id;
  request += "\n";
  // With MSG_NOSIGNAL a window that has closed the connection gives an error here instead of a
  // SIGPIPE that ends the process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    const int err = errno;
    return vxr_core::Error{"cannot write to " + path.string() + ": " + vxr_core::io::os_error_text(err), err};
  }
  // One deadline covers the whole wait, so interrupted calls and partial answers do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WINDOW_FORWARD_TIMEOUT_MS);
  std::string answer;
  while (answer.size() < ANSWER.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a spent deadline counts as a timeout
    // without polling.
    const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return vxr_core::Error{"the window at " + path.string() + " did not answer"};
    char bytes[8];
    const auto n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    // A closed connection leaves the answer short, and the comparison after the loop reports it.
    if (n <= 0) break;
    answer.append(bytes, static_cast<std::size_t>(n));
  }
  if (answer != ANSWER) return vxr_core::Error{"the window at " + path.string() + " did not come forward"};
  return {};
}

}  // namespace kardelo::window
