// The command dispatcher: the one way the pages reach the core. A host (the GTK window or the
// test host) hands every call to `Dispatcher::invoke_handler`; the dispatcher matches the name
// exactly in the command table, reads the declared arguments, applies the PIN-lock rule of the
// command, runs its body and answers exactly once through the call's responder.
//
// Threads: synchronous commands run one at a time, in arrival order, on the dispatcher's own
// command thread (never on the window's main thread, so a long command cannot freeze the window).
// Asynchronous commands run on the application's task pool and answer when they finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "lib/app_handle.h"

namespace zelvor_app {

// One answer: a JSON value on success, or an error text (sent as a JSON string).
struct Reply {
  bool ok = true;
  Json value;

  static Reply success(Json v = nullptr) { return Reply{true, std::move(v)}; }
  static Reply failure(std::string text) { return Reply{false, Json(std::move(text))}; }
  // The error text of a failure.
  std::string error_text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

template <class T>
Reply reply_from(const Result<T>& r) {
  if (!r.ok()) return Reply::failure(r.message());
  if constexpr (std::is_same_v<T, void>) {
    return Reply::success(nullptr);
  } else {
    return Reply::success(Json(r.value()));
  }
}
inline Reply reply_from(const Status& s) { return s.ok() ? Reply::success(nullptr) : Reply::failure(s.message()); }

// One-shot reply channel of a call. Answering twice is ignored; a call dropped unanswered
// (never expected) is answered with an error so no page promise hangs.
class Responder {
 public:
  explicit Responder(std::function<void(const Reply&)> send);
  void respond(const Reply& reply) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

using RawBytes = std::vector<std::uint8_t>;

// What a host delivers for one call.
struct Invocation {
  std::string name;
  std::variant<Json, RawBytes> payload = Json::object();
  Responder responder{[](const Reply&) {}};
};

enum class ArgKind { Text, OptionalText, Flag, Port, TextList, TextTable, TextMap };

struct Param {
  std::string key;
  ArgKind kind;
};

using TextList = std::vector<std::string>;
using TextTable = std::vector<std::vector<std::string>>;
using TextMap = std::map<std::string, std::string>;
using ArgValue =
    std::variant<std::string, std::optional<std::string>, bool, std::uint16_t, TextList, TextTable, TextMap>;

// The argument values of one call, read and checked against the command's parameters.
class ArgValues {
 public:
  const std::string& text(const std::string& key) const;
  const std::optional<std::string>& optional_text(const std::string& key) const;
  bool flag(const std::string& key) const;
  std::uint16_t port(const std::string& key) const;
  const TextList& text_list(const std::string& key) const;
  const TextTable& text_table(const std::string& key) const;
  const TextMap& text_map(const std::string& key) const;

  void set(const std::string& key, ArgValue v) { values_[key] = std::move(v); }

 private:
  std::map<std::string, ArgValue> values_;
};

// Reads one argument of kind `kind` under `key` from the payload of command `command`.
// Answers the value or the argument error text.
Result<ArgValue> read_argument(const std::string& command, const Param& param,
                               const std::variant<Json, RawBytes>& payload);

// How a command behaves while the PIN lock is closed.
enum class LockRule {
  Ignore,   // works the same locked or not
  Refuse,   // answers the error "locked"
  Neutral,  // answers its neutral value without an error
};

struct CommandCall {
  AppHandle& app;
  AppState* state;  // set when the command uses the state
  const ArgValues& args;
};

struct CommandSpec {
  std::string name;
  std::vector<Param> params;
  bool uses_state = false;
  bool asynchronous = false;
  LockRule lock = LockRule::Ignore;
  Json neutral_answer;  // the answer while locked for LockRule::Neutral
  std::function<Reply(CommandCall&)> body;
};

// The commands the program answers, matched by exact name.
class CommandTable {
 public:
  // Registers a command; a second command of the same name is a programming error (aborts).
  void add(CommandSpec spec);
  const CommandSpec* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

// Runs one command to its end on the calling thread: state, arguments, lock rule, body.
Reply run_command(const CommandSpec& spec, AppHandle& app, const std::variant<Json, RawBytes>& payload);

class Dispatcher {
 public:
  Dispatcher(AppHandle& app, CommandTable table);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Accepts a call. False when the name is not a command: the host then answers
  // "Command {name} not found" itself. True when the call will be answered by the dispatcher.
  // Calls that arrive before `open` wait until it is called (the setup step has run).
  bool invoke_handler(Invocation call);

  // Lets queued and later calls run; called once the setup step has returned.
  void open();

  const CommandTable& table() const { return table_; }

 private:
  void command_thread();

  AppHandle& app_;
  CommandTable table_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<const CommandSpec*, Invocation>> queue_;
  bool open_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The text a host answers for a name that is not a command.
std::string command_not_found_text(const std::string& name);

// Deepest nesting of arrays and objects a request may use; arguments never nest deeper than 3.
inline constexpr int MAX_REQUEST_JSON_DEPTH = 128;

// Parses the JSON text of a request from a page (a call's arguments, a bridge message). Objects
// are read into a sorted map and then copied, so a body of n keys takes O(n log n) time (reading
// straight into insertion-ordered objects compares each key with all earlier ones: quadratic);
// the key order of objects is therefore not kept, which no command depends on (arguments are
// read by name). A repeated key keeps its last value. A text that is not JSON (a raw NUL byte
// anywhere, text after the value included), or that nests deeper than MAX_REQUEST_JSON_DEPTH,
// gives a discarded value. Thread-safe.
Json parse_request_json(std::string_view text);

}  // namespace zelvor_app
