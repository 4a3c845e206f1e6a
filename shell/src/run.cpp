#include "run.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "common/heap.h"
#include "common/log.h"
#include "composition/commands.h"
#include "composition/setup.h"
#include "engine/ppocr/ort_model.h"
#include "lan_server/server.h"
#include "test_host/test_host.h"
#include "update/restart.h"
#include "window/window.h"

namespace kardelo {

namespace {

struct Options {
  bool test_host = false;
  std::uint16_t test_host_port = 0;
};

// The command line. A bad argument is answered on standard error with the usage line: that is
// the program's reply to whoever started it, not a log line, so it does not go through the log.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--test-host") {
      o.test_host = true;
    } else if (a.rfind("--test-host=", 0) == 0) {
      o.test_host = true;
      auto digits = a.substr(std::strlen("--test-host="));
      unsigned port = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        std::fprintf(stderr, "kardelo: invalid port in %s\n", argv[i]);
        return std::nullopt;
      }
      o.test_host_port = static_cast<std::uint16_t>(port);
    } else {
      std::fprintf(stderr, "kardelo: unknown option %s\nusage: kardelo [--test-host[=PORT]]\n", argv[i]);
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return 2;
  ::signal(SIGPIPE, SIG_IGN);
  // Before the program starts threads of its own (the one JavaScriptCore starts when this
  // library is loaded only waits for work here): the one moment the program changes its
  // environment. ONNX Runtime, loaded later by a recognition run, then writes nothing outside the
  // data folder. (The launcher has already put the caller's GLIBC_TUNABLES back.)
  vxr_core::engine::ppocr::prepare_ort_environment();
  // Before the threads that decode photos start: one malloc arena, photo-sized blocks given back
  // to the system when freed, and huge pages for the images of that size even where the launcher
  // did not start the program again with malloc on huge pages.
  vxr_core::tune_malloc_for_photos();
  vxr_core::use_huge_pages_for_large_images();
  // restart_app starts this program again with these arguments.
  zelvor_app::update::remember_program(argc, argv);

  if (!options->test_host) {
    // A normal start: the window. The setup step runs on a thread of its own once the window
    // exists and its page is loading; when the window closes the process ends at once with
    // status 0, without waiting for the setup step, recognition runs, downloads or the command
    // thread.
    // One window per data folder: the folder is claimed before any window shows, so a second
    // start brings the running window forward (or says why it cannot) and shows none of its own.
    auto claim = zelvor_app::claim_data_folder();
    if (!claim.ok()) {
      const int status = window::refuse_start(claim.error(), zelvor_app::resolve_data_dir());
      std::fflush(nullptr);
      std::_Exit(status);
    }
    const std::filesystem::path data_dir = claim->data_dir;
    // The setup step runs once, on its own thread, and takes the claim with it.
    auto held = std::make_shared<zelvor_app::DataFolderClaim>(std::move(*claim));
    zelvor_app::AppHandle app(zelvor_app::linux_desktop_services());
    zelvor_app::Dispatcher dispatcher(app, zelvor_app::build_command_table());
    std::atomic<bool> restart{false};
    app.set_restart_hook([&restart] {
      restart = true;
      window::quit_window_loop();
    });
    const int status = window::run_window(app, dispatcher, data_dir,
                                          [&app, held] { return zelvor_app::setup_app(app, std::move(*held)); });
    std::fflush(nullptr);
    if (restart) zelvor_app::update::exec_program();
    std::_Exit(status);
  }

  // SIGINT and SIGTERM are taken with sigwait below; block them before any thread starts.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGUSR1);  // restart_app
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  const pthread_t main_thread = pthread_self();

  zelvor_app::AppHandle app(zelvor_app::linux_desktop_services());
  zelvor_app::Dispatcher dispatcher(app, zelvor_app::build_command_table());
  // Like the test host itself, the LAN server of a test run listens on the loopback only.
  zelvor_app::set_lan_bind_address("127.0.0.1");
  app.set_restart_hook([main_thread] { pthread_kill(main_thread, SIGUSR1); });

  if (auto ready = zelvor_app::setup_app(app); !ready) {
    vxr_core::log_error("%s", ready.message().c_str());
    return 1;
  }
  dispatcher.open();

  TestHost host(app, dispatcher);
  auto port = host.bind(options->test_host_port);
  if (!port) {
    vxr_core::log_error("%s", port.message().c_str());
    return 1;
  }
  std::printf("KARDELO_TEST_HOST_URL=http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(*port),
              host.token().c_str());
  std::fflush(stdout);
  std::thread server([&] { host.serve(); });
  int sig = 0;
  sigwait(&termination, &sig);
  if (sig == SIGUSR1) {
    // restart_app: the new image replaces every thread at once (the pending restart call, whose
    // handler waits for an answer that never comes, included), so nothing is stopped first.
    std::fflush(nullptr);
    zelvor_app::update::exec_program();
  }
  host.stop();
  server.join();
  // As with the window: the process ends here without waiting for recognition runs or the
  // command thread, which may still hold the application handle.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kardelo
