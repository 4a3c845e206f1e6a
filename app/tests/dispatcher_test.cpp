// Argument reading, the lock rules and the command thread of the dispatcher.
#include <gtest/gtest.h>

#include <future>

#include "composition/commands.h"
#include "lib/dispatcher.h"

namespace zelvor_app {
namespace {

struct ArgCase {
  const char* json;  // the payload object
  ArgKind kind;
  bool ok;
  const char* expected;  // the error text, or the value as JSON text
};

std::string value_text(const ArgValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          return x ? Json(*x).dump() : "null";
        } else {
          return Json(x).dump();
        }
      },
      v);
}

TEST(DispatcherArguments, EachKindAcceptsItsJsonAndNamesWhatItFound) {
  const std::string p = "invalid args `k` for command `cmd`: ";
  const ArgCase cases[] = {
      {R"({"k":"abc"})", ArgKind::Text, true, R"("abc")"},
      {R"({})", ArgKind::Text, false, "command cmd missing required key k"},
      {R"({"k":null})", ArgKind::Text, false, "invalid type: null, expected a string"},
      {R"({"k":5})", ArgKind::Text, false, "invalid type: integer `5`, expected a string"},
      {R"({"k":-5})", ArgKind::Text, false, "invalid type: integer `-5`, expected a string"},
      {R"({"k":1.5})", ArgKind::Text, false, "invalid type: floating point `1.5`, expected a string"},
      {R"({"k":true})", ArgKind::Text, false, "invalid type: boolean `true`, expected a string"},
      {R"({"k":[]})", ArgKind::Text, false, "invalid type: sequence, expected a string"},
      {R"({"k":{}})", ArgKind::Text, false, "invalid type: map, expected a string"},
      {R"({})", ArgKind::OptionalText, true, "null"},
      {R"({"k":null})", ArgKind::OptionalText, true, "null"},
      {R"({"k":"https://x"})", ArgKind::OptionalText, true, R"("https://x")"},
      {R"({"k":3})", ArgKind::OptionalText, false, "invalid type: integer `3`, expected a string"},
      {R"({"k":false})", ArgKind::Flag, true, "false"},
      {R"({"k":"true"})", ArgKind::Flag, false, R"(invalid type: string "true", expected a boolean)"},
      {R"({"k":null})", ArgKind::Flag, false, "invalid type: null, expected a boolean"},
      {R"({"k":0})", ArgKind::Port, true, "0"},
      {R"({"k":65535})", ArgKind::Port, true, "65535"},
      {R"({"k":70000})", ArgKind::Port, false, "invalid value: integer `70000`, expected u16"},
      {R"({"k":-1})", ArgKind::Port, false, "invalid value: integer `-1`, expected u16"},
      {R"({"k":80.5})", ArgKind::Port, false, "invalid type: floating point `80.5`, expected u16"},
      {R"({"k":"80"})", ArgKind::Port, false, R"(invalid type: string "80", expected u16)"},
      {R"({"k":["a","b"]})", ArgKind::TextList, true, R"(["a","b"])"},
      {R"({"k":["a",2]})", ArgKind::TextList, false, "invalid type: integer `2`, expected a string"},
      {R"({"k":"a"})", ArgKind::TextList, false, R"(invalid type: string "a", expected a sequence)"},
      {R"({"k":[["a"],["b","c"]]})", ArgKind::TextTable, true, R"([["a"],["b","c"]])"},
      {R"({"k":[["a"],"b"]})", ArgKind::TextTable, false, R"(invalid type: string "b", expected a sequence)"},
      {R"({"k":[["a",null]]})", ArgKind::TextTable, false, "invalid type: null, expected a string"},
      {R"({"k":{"x":"1"}})", ArgKind::TextMap, true, R"({"x":"1"})"},
      {R"({"k":{"x":1}})", ArgKind::TextMap, false, "invalid type: integer `1`, expected a string"},
      {R"({"k":[]})", ArgKind::TextMap, false, "invalid type: sequence, expected a map"},
      {R"([1,2])", ArgKind::Text, false, "command cmd missing required key k"},
      {R"({"k":"v","extra":1})", ArgKind::Text, true, R"("v")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " as kind " + std::to_string(static_cast<int>(c.kind)));
    auto r = read_argument("cmd", Param{"k", c.kind}, Json::parse(c.json));
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? value_text(r.value()) : r.message());
    if (c.ok) {
      EXPECT_EQ(value_text(r.value()), c.expected);
    } else {
      EXPECT_EQ(r.message(), p + c.expected);
    }
  }
}

TEST(DispatcherRequests, RequestJsonIsReadWithEveryValueAndItsLastRepeatedKey) {
  struct Case {
    std::string text;
    bool ok;
    std::string expected;  // the parsed value as compact JSON (keys sorted)
  };
  const std::string deep(MAX_REQUEST_JSON_DEPTH + 1, '[');
  const std::string shallow =
      std::string(MAX_REQUEST_JSON_DEPTH - 1, '[') + std::string(MAX_REQUEST_JSON_DEPTH - 1, ']');
  const Case cases[] = {
      {R"({"projectId":"p","updates":{"b":"2","a":"1"}})", true, R"({"projectId":"p","updates":{"a":"1","b":"2"}})"},
      {R"({"k":"first","k":"last"})", true, R"({"k":"last"})"},
      {R"({"n":[1,-2,1.5,true,null,"王"]})", true, R"({"n":[1,-2,1.5,true,null,"王"]})"},
      {R"("text")", true, R"("text")"},
      {"{\"k\":", false, ""},
      {"", false, ""},
      {"\"\xff\"", false, ""},
      {deep + std::string(MAX_REQUEST_JSON_DEPTH + 1, ']'), false, ""},
      {shallow, true, shallow},
      // A raw NUL byte ends the input for the parser; what follows must not slip through.
      {std::string("{\"projectId\":\"p\"}\0garbage", 25), false, ""},
      {std::string("{\"k\":\"a\0b\"}", 11), false, ""},
      {std::string("{}\0", 3), false, ""},
      {"{} garbage", false, ""},
      {R"({"k":"a\u0000b"})", true, R"({"k":"a\u0000b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const Json parsed = parse_request_json(c.text);
    ASSERT_EQ(!parsed.is_discarded(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed.dump(), c.expected);
    }
  }
}

TEST(DispatcherRequests, AHundredThousandKeysAreAllRead) {
  std::string text = "{";
  for (int i = 0; i < 100000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::to_string(i) + "\"";
  text += ",\"updates\":{\"chinese_name\":\"王\"}}";
  const Json parsed = parse_request_json(text);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed.size(), 100001u);
  EXPECT_EQ(parsed.at("k99999"), "99999");
  auto updates = read_argument("update_result", Param{"updates", ArgKind::TextMap}, parsed);
  ASSERT_TRUE(updates.ok()) << updates.message();
  EXPECT_EQ(std::get<TextMap>(updates.value()).at("chinese_name"), "王");
}

TEST(DispatcherArguments, RawBytesPayloadIsRefusedForEveryKind) {
  for (ArgKind kind : {ArgKind::Text, ArgKind::OptionalText, ArgKind::Flag}) {
    auto r = read_argument("get_status", Param{"projectId", kind}, RawBytes{1, 2});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(),
              "invalid args `projectId` for command `get_status`: command get_status expected a value for key "
              "projectId but the IPC call used a bytes payload");
  }
}

class DispatcherWithState : public ::testing::Test {
 protected:
  DispatcherWithState() : app_(linux_desktop_services()) {
    auto state = std::make_unique<AppState>();
    state->data_dir = ::testing::TempDir();
    state->projects_dir = state->data_dir / "projects";
    state->unlocked = false;
    state_ = state.get();
    app_.manage(std::move(state));
  }
  AppHandle app_;
  AppState* state_;
};

// While the PIN lock is closed, the store and recognition commands refuse or answer neutrally.
TEST_F(DispatcherWithState, LockedCommandsRefuseOrAnswerNeutrally) {
  struct LockCase {
    const char* name;
    Json args;
    bool ok;
    const char* answer;  // the error text, or the neutral answer as JSON text
  };
  const Json pid = {{"projectId", "20260101_000000_abcdef"}};
  const LockCase cases[] = {
      {"create_project", {{"name", "x"}}, false, "locked"},
      {"upload_files", {{"projectId", "p"}, {"filePaths", Json::array()}}, false, "locked"},
      {"start_processing", pid, false, "locked"},
      {"update_result", {{"projectId", "p"}, {"rowId", "r"}, {"updates", Json::object()}}, false, "locked"},
      {"get_image_data", {{"projectId", "p"}, {"filename", "f.jpg"}}, false, "locked"},
      {"list_projects", Json::object(), true, "[]"},
      {"rename_project", {{"projectId", "p"}, {"name", "n"}}, true, "false"},
      {"delete_project", pid, true, "false"},
      {"delete_row", {{"projectId", "p"}, {"rowId", "r"}}, true, "false"},
      {"delete_result", {{"projectId", "p"}, {"rowId", "r"}}, true, "false"},
      {"get_results", pid, true, "[]"},
      {"get_status", pid, true, R"({"total":0,"preprocessed":0,"processed":0,"skipped":0,"failed":0,"status":"idle"})"},
      {"count_pending_images", pid, true, "0"},
      {"list_skipped_images", pid, true, "[]"},
      {"delete_skipped_image", {{"projectId", "p"}, {"filename", "f.jpg"}}, true, "false"},
      {"reread_skipped_image", {{"projectId", "p"}, {"filename", "f.jpg"}}, true, "false"},
  };
  const CommandTable table = build_command_table();
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandSpec* spec = table.find(c.name);
    if (!spec) continue;  // registered by its subsystem once that is built
    ++checked;
    Reply r = run_command(*spec, app_, c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(c.ok ? r.value.dump() : r.error_text(), c.answer);
  }
  EXPECT_GE(checked, 1);
}

TEST_F(DispatcherWithState, CommandsOutsideTheLockTableWorkWhileLocked) {
  const CommandTable table = build_command_table();
  Reply r = run_command(*table.find("notification_permission"), app_, Json::object());
  EXPECT_TRUE(r.ok);
  Reply auth = run_command(*table.find("auth_status"), app_, Json::object());
  ASSERT_TRUE(auth.ok);
  EXPECT_EQ(auth.value["unlocked"], false);
}

TEST(DispatcherState, CommandUsingStateBeforeRegistrationNamesTheMissingState) {
  AppHandle app(DesktopServices{});
  const CommandTable table = build_command_table();
  Reply r = run_command(*table.find("auth_status"), app, Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_text(),
            "state not managed for field `state` on command `auth_status`. You must call `.manage()` before using "
            "this command");
}

TEST(DispatcherThread, CallsWaitForOpenAndRunInArrivalOrderOnOneThread) {
  AppHandle app(DesktopServices{});
  CommandTable table;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::mutex m;
  table.add({.name = "step", .params = {{"n", ArgKind::Port}}, .body = [&](CommandCall& c) {
               std::lock_guard<std::mutex> g(m);
               order.push_back(c.args.port("n"));
               threads.insert(std::this_thread::get_id());
               return Reply::success(c.args.port("n"));
             }});
  Dispatcher d(app, std::move(table));
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p->get_future());
    Invocation call{"step", Json{{"n", i}}, Responder([p](const Reply& r) { p->set_value(r); })};
    ASSERT_TRUE(d.invoke_handler(std::move(call)));
  }
  EXPECT_EQ(replies[0].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  d.open();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(replies[i].get().value, i);
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  Invocation unknown{"nope", Json::object(), Responder([](const Reply&) {})};
  EXPECT_FALSE(d.invoke_handler(std::move(unknown)));
}

TEST(DispatcherResponder, AnswersOnceAndAnswersADroppedCall) {
  std::vector<Reply> sent;
  {
    Responder r([&](const Reply& x) { sent.push_back(x); });
    r.respond(Reply::success(1));
    r.respond(Reply::success(2));
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 1);
  {
    Responder dropped([&](const Reply& x) { sent.push_back(x); });
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].ok);
}

}  // namespace
}  // namespace zelvor_app
