/*
 * Carries a call from the host's thread to its answer. invoke_handler looks up the name and queues
 * the call with a pointer to its spec; once open has run, the command thread takes calls in order
 * and runs each itself or hands it to the task pool. Both ways go through run_command, which gets
 * the state, reads the arguments, applies the lock rule and then calls the body. The mutex guards
 * the queue and the two flags, while the table is not changed after construction and is read
 * without it.
 */
#include "lib/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "common/assert.h"

namespace zelvor_app {

// ---- responder -----------------------------------------------------------------------------

struct Responder::Shared {
  std::function<void(const Reply&)> send;
  std::atomic<bool> answered{false};
  // Runs when the last copy of the responder is gone, so the fallback answer is sent only when
  // nobody is left who could still respond.
  ~Shared() {
    if (!answered.exchange(true) && send) send(Reply::failure("command dropped without an answer"));
  }
};

Responder::Responder(std::function<void(const Reply&)> send) : shared_(std::make_shared<Shared>()) {
  shared_->send = std::move(send);
}

void Responder::respond(const Reply& reply) const {
  // The atomic exchange lets exactly one of several concurrent callers through. The flag is set
  // before the reply is sent, so answered() can be true while send is still running.
  if (shared_->answered.exchange(true)) return;
  if (shared_->send) shared_->send(reply);
}

bool Responder::answered() const { return shared_->answered.load(); }

// ---- argument values -----------------------------------------------------------------------

namespace {

// The result refers into the map, so it is valid only while the ArgValues lives and the key is not
// set again.
template <class T>
const T& get_arg(const std::map<std::string, ArgValue>& values, const std::string& key) {
  auto it = values.find(key);
  // A body asking for an argument its command does not declare is a programming error.
  VXR_ASSERT(it != values.end() && std::holds_alternative<T>(it->second),
             ("argument " + key + " read with the wrong kind").c_str());
  return std::get<T>(it->second);
}

}  // namespace

const std::string& ArgValues::text(const std::string& key) const { return get_arg<std::string>(values_, key); }
const std::optional<std::string>& ArgValues::optional_text(const std::string& key) const {
  return get_arg<std::optional<std::string>>(values_, key);
}
bool ArgValues::flag(const std::string& key) const { return get_arg<bool>(values_, key); }
std::uint16_t ArgValues::port(const std::string& key) const { return get_arg<std::uint16_t>(values_, key); }
const TextList& ArgValues::text_list(const std::string& key) const { return get_arg<TextList>(values_, key); }
const TextTable& ArgValues::text_table(const std::string& key) const { return get_arg<TextTable>(values_, key); }
const TextMap& ArgValues::text_map(const std::string& key) const { return get_arg<TextMap>(values_, key); }

// ---- reading arguments ---------------------------------------------------------------------

namespace {

// How the JSON reader describes a value it met, e.g. "integer `5`" or "string \"x\"".
std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

struct ReadError {
  std::string detail;  // "invalid type: ..., expected ..." or "invalid value: ..."
};

ReadError wrong_type(const Json& found, const char* wanted) {
  return ReadError{"invalid type: " + describe_found(found) + ", expected " + wanted};
}

std::variant<std::string, ReadError> read_string(const Json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return v.get<std::string>();
}

std::variant<TextList, ReadError> read_string_list(const Json& v) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  TextList out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = read_string(e);
    // The first element that is not a string fails the whole list, and the error shows its value
    // but not its position: ["a", 5] gives "invalid type: integer `5`, expected a string".
    if (auto* err = std::get_if<ReadError>(&s)) return *err;
    out.push_back(std::get<std::string>(std::move(s)));
  }
  return out;
}

std::variant<ArgValue, ReadError> convert(ArgKind kind, const Json& v) {
  switch (kind) {
    case ArgKind::Text: {
      auto s = read_string(v);
      if (auto* err = std::get_if<ReadError>(&s)) return *err;
      return ArgValue(std::get<std::string>(std::move(s)));
    }
    case ArgKind::OptionalText: {
      // An explicit null gives the same empty optional that read_argument gives for a missing key.
      if (v.is_null()) return ArgValue(std::optional<std::string>());
      auto s = read_string(v);
      if (auto* err = std::get_if<ReadError>(&s)) return *err;
      // The wrap in std::optional selects the alternative that optional_text reads; a bare string
      // would select the one for text and fail the assertion in get_arg.
      return ArgValue(std::optional<std::string>(std::get<std::string>(std::move(s))));
    }
    case ArgKind::Flag:
      if (!v.is_boolean()) return wrong_type(v, "a boolean");
      return ArgValue(v.get<bool>());
    case ArgKind::Port: {
      // The parser stores 80 as unsigned and -1 as signed, hence two integer branches. 65535
      // passes, 65536 and -1 are an "invalid value", and 80.0 is a float and falls through to
      // "invalid type".
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint16_t>::max())
          return ReadError{"invalid value: " + describe_found(v) + ", expected u16"};
        return ArgValue(static_cast<std::uint16_t>(n));
      }
      if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint16_t>::max())
          return ReadError{"invalid value: " + describe_found(v) + ", expected u16"};
        return ArgValue(static_cast<std::uint16_t>(n));
      }
      return wrong_type(v, "u16");
    }
    case ArgKind::TextList: {
      auto l = read_string_list(v);
      if (auto* err = std::get_if<ReadError>(&l)) return *err;
      return ArgValue(std::get<TextList>(std::move(l)));
    }
    case ArgKind::TextTable: {
      if (!v.is_array()) return wrong_type(v, "a sequence");
      TextTable out;
      out.reserve(v.size());
      for (const auto& row : v) {
        auto l = read_string_list(row);
        if (auto* err = std::get_if<ReadError>(&l)) return *err;
        out.push_back(std::get<TextList>(std::move(l)));
      }
      return ArgValue(std::move(out));
    }
    case ArgKind::TextMap: {
      if (!v.is_object()) return wrong_type(v, "a map");
      TextMap out;
      for (const auto& [k, e] : v.items()) {
        auto s = read_string(e);
        if (auto* err = std::get_if<ReadError>(&s)) return *err;
        out[k] = std::get<std::string>(std::move(s));
      }
      return ArgValue(std::move(out));
    }
  }
  return ReadError{"unknown argument kind"};
}

}  // namespace

Result<ArgValue> read_argument(const std::string& command, const Param& param,
                               const std::variant<Json, RawBytes>& payload) {
  const std::string prefix = "invalid args `" + param.key + "` for command `" + command + "`: ";
  // Bytes are refused for every kind, OptionalText included. A command without parameters never
  // gets here, so it runs with a bytes payload too.
  if (std::holds_alternative<RawBytes>(payload)) {
    return Error{prefix + "command " + command + " expected a value for key " + param.key +
                 " but the IPC call used a bytes payload"};
  }
  const Json& obj = std::get<Json>(payload);
  // A payload that is not an object, such as null or an array, counts as one without keys:
  // optional arguments come out empty and others are reported missing.
  if (!obj.is_object() || !obj.contains(param.key)) {
    if (param.kind == ArgKind::OptionalText) return ArgValue(std::optional<std::string>());
    return Error{prefix + "command " + command + " missing required key " + param.key};
  }
  auto converted = convert(param.kind, obj.at(param.key));
  if (auto* err = std::get_if<ReadError>(&converted)) return Error{prefix + err->detail};
  return std::get<ArgValue>(std::move(converted));
}

// ---- command table -------------------------------------------------------------------------

void CommandTable::add(CommandSpec spec) {
  // Copied first because the spec is moved into the map while the assertion text still needs the
  // name.
  auto name = spec.name;
  auto [it, inserted] = commands_.emplace(name, std::move(spec));
  VXR_ASSERT(inserted, ("command " + name + " registered twice").c_str());
}

// Map nodes stay in place when others are added, so the pointer holds as long as the entry does;
// the dispatcher's queue relies on this.
const CommandSpec* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Json parse_request_json(std::string_view text) {
  // JSON never holds a raw NUL byte (inside strings it is written \u0000), and the parser takes
  // one for the end of the input: "{}\0garbage" would otherwise pass as "{}".
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  bool too_deep = false;
  // The depth check keeps the copy below (which recurses) within a small, fixed stack.
  const SortedJson::parser_callback_t limit_depth = [&too_deep](int depth, SortedJson::parse_event_t event,
                                                                SortedJson&) {
    // The outermost container starts at depth 0, so 128 nested levels (depths 0 to 127) pass and
    // the 129th is refused. Once the flag is set, the callback rejects everything that follows.
    if ((event == SortedJson::parse_event_t::object_start || event == SortedJson::parse_event_t::array_start) &&
        depth >= MAX_REQUEST_JSON_DEPTH) {
      too_deep = true;
      return false;
    }
    return !too_deep;
  };
  // The last argument turns off exceptions: a syntax error gives a discarded value.
  SortedJson sorted = SortedJson::parse(text, limit_depth, false);
  // The flag needs its own test because a rejection by the callback is not a parse error: the
  // library turns a top-level value rejected that way into null, which would pass for valid JSON.
  if (too_deep || sorted.is_discarded()) return Json(Json::value_t::discarded);
  return Json(sorted);
}

// ---- running one command -------------------------------------------------------------------

Reply run_command(const CommandSpec& spec, AppHandle& app, const std::variant<Json, RawBytes>& payload) {
  AppState* state = nullptr;
  if (spec.uses_state) {
    state = app.state();
    if (!state) {
      return Reply::failure("state not managed for field `state` on command `" + spec.name +
                            "`. You must call `.manage()` before using this command");
    }
  }
  ArgValues args;
  // Arguments are read before the lock rule is applied, so a bad argument is reported as such even
  // while locked. The first failure ends the call.
  for (const auto& param : spec.params) {
    auto value = read_argument(spec.name, param, payload);
    if (!value.ok()) return Reply::failure(value.message());
    args.set(param.key, std::move(value).value());
  }
  // The lock flag lives in the state, so the rule takes effect only for commands that set
  // uses_state.
  if (spec.lock != LockRule::Ignore && state && !state->unlocked.load()) {
    if (spec.lock == LockRule::Refuse) return Reply::failure("locked");
    return Reply::success(spec.neutral_answer);
  }
  // The call refers to args in this stack frame; a body must copy whatever it hands to work that
  // outlives it.
  CommandCall call{app, state, args};
  // An exception that leaves a thread's function ends the process, so a std::exception from a body
  // becomes a failed reply here.
  try {
    return spec.body(call);
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  }
}

// ---- dispatcher ----------------------------------------------------------------------------

Dispatcher::Dispatcher(AppHandle& app, CommandTable table) : app_(app), table_(std::move(table)) {
  // Started in the constructor's body, when all members the thread uses exist. It sleeps until
  // open or the destructor wakes it.
  thread_ = std::thread([this] { command_thread(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // Waits for a synchronous command that is still running. Calls left in the queue are not run;
  // their responders answer them as dropped when the queue is destroyed.
  thread_.join();
}

bool Dispatcher::invoke_handler(Invocation call) {
  const CommandSpec* spec = table_.find(call.name);
  // The call is destroyed on this return. A host that answers through the same responder must keep
  // a copy, or the fallback answer goes out first.
  if (!spec) return false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.emplace_back(spec, std::move(call));
  }
  ready_.notify_one();
  return true;
}

void Dispatcher::open() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    open_ = true;
  }
  ready_.notify_all();
}

void Dispatcher::command_thread() {
  for (;;) {
    // The placeholder's responder sends to an empty function, so its fallback answer reaches
    // nobody when the real call replaces it.
    std::pair<const CommandSpec*, Invocation> item{nullptr, Invocation{}};
    {
      std::unique_lock<std::mutex> lk(mutex_);
      ready_.wait(lk, [this] { return stopping_ || (open_ && !queue_.empty()); });
      // Stopping is tested before the queue is touched, so it wins over waiting calls.
      if (stopping_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    const CommandSpec* spec = item.first;
    // Shared so that the pool task keeps payload and responder alive until it ends. The lock is
    // already released here, so new calls can be queued while a command runs.
    auto call = std::make_shared<Invocation>(std::move(item.second));
    if (spec->asynchronous) {
      app_.tasks().spawn([this, spec, call] { call->responder.respond(run_command(*spec, app_, call->payload)); });
    } else {
      call->responder.respond(run_command(*spec, app_, call->payload));
    }
  }
}

}  // namespace zelvor_app
