// From launch to the first screen: the real window on a private Xvfb display, its frames sampled
// from the X server while the program starts.
//
// Each start is a fresh process with a data folder of its own: first starts (the PIN setup
// card) and starts with a PIN already set (the unlock card). Every few milliseconds the
// benchmark reads the window's centre column of pixels and classes the frame:
//   grey       GTK's own window colour (#f6f5f4, or #353535 in a dark theme): nothing painted yet
//   background the page's background colour alone
//   brand      the page's brand frame: the lock surface with the short card holding the name
//   card       the PIN card, drawn
//   ready      the PIN card with its input focused (its focus ring shows): typing goes in
//   other      anything else (the empty application shell, a half-drawn page)
// It prints, per start and as medians: launch to the window on screen, to the first page paint
// (the brand frame or the card), to the card and to the interactive card, and the sequence of
// frame classes seen; a grey or other frame before the card is named.
//
// usage: startup_bench [--runs N] [--dark] [--program PATH]
//        (default 5 starts of each kind, light theme, the program built beside it)
// STARTUP_BENCH_TRACE=1 prints each sample's colours and leaves the program's standard error on;
// STARTUP_BENCH_FRAMES=DIR writes the window as a PPM image at each change of class.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/pin.h"
#include "kardelo_test/machine.h"
#include "kardelo_test/temp_dir.h"

// Last: Xlib's macros (Status, None, Bool) would rename the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int DEFAULT_RUNS = 5;
// A start that has not shown its card by then is reported as failed.
constexpr double START_LIMIT_MS = 60000;
constexpr int SAMPLE_EVERY_MS = 4;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The colours the classes are told by, as 0xRRGGBB.
struct Palette {
  unsigned long gtk_grey, page_bg, panel, accent_bg;
};
constexpr Palette LIGHT{0xf6f5f4, 0xfafaf9, 0xffffff, 0xecf6f3};
constexpr Palette DARK{0x353535, 0x1b1b18, 0x242420, 0x193a34};

enum class Frame { Unseen, Grey, PageColour, Brand, Card, Ready, Other };

const char* frame_name(Frame f) {
  switch (f) {
    case Frame::Unseen:
      return "none";
    case Frame::Grey:
      return "grey";
    case Frame::PageColour:
      return "background";
    case Frame::Brand:
      return "brand";
    case Frame::Card:
      return "card";
    case Frame::Ready:
      return "ready";
    default:
      return "other";
  }
}

// Classes one centre column of the window (top to bottom).
Frame classify(const std::vector<unsigned long>& column, const Palette& p) {
  if (column.empty()) return Frame::Unseen;
  const std::size_t n = column.size();
  std::size_t grey = 0, bg = 0, ring = 0;
  // The card's extent: from its first to its last row of panel colour (text inside it breaks
  // the colour, not the extent). A card lies in the middle of the window; the application's top
  // bar, of panel colour too, lies along its top edge and is not counted.
  std::optional<std::size_t> first_panel, last_panel;
  for (std::size_t y = 0; y < n; ++y) {
    const unsigned long c = column[y];
    grey += c == p.gtk_grey;
    bg += c == p.page_bg;
    ring += c == p.accent_bg;
    if (c == p.panel && y > n / 8) {
      if (!first_panel) first_panel = y;
      last_panel = y;
    }
  }
  if (std::getenv("STARTUP_BENCH_TRACE")) {
    std::map<unsigned long, int> count;
    for (unsigned long c : column) ++count[c];
    std::vector<std::pair<int, unsigned long>> top;
    for (auto [c, k] : count) top.push_back({k, c});
    std::sort(top.rbegin(), top.rend());
    std::string text;
    for (std::size_t i = 0; i < top.size() && i < 5; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %06lx:%d", top[i].second, top[i].first);
      text += buf;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "%.1f frame:%s extent %zu ring %zu\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6, text.c_str(),
                 first_panel ? *last_panel - *first_panel + 1 : 0, ring);
  }
  if (grey * 10 >= n * 9) return Frame::Grey;
  if (bg * 100 >= n * 95) return Frame::PageColour;
  const std::size_t extent = first_panel ? *last_panel - *first_panel + 1 : 0;
  if (extent >= 60 && extent < 160) return Frame::Brand;
  if (extent >= 160) return ring >= 2 ? Frame::Ready : Frame::Card;
  return Frame::Other;
}

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~XvfbDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The mapped top-level window titled "Kardelo", if there is one.
std::optional<Window> find_window(Display* d) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      XWindowAttributes a;
      if (std::strcmp(name, "Kardelo") == 0 && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// The window's centre column as seen on the screen; empty when it cannot be read.
std::vector<unsigned long> centre_column(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), x + a.width / 2, y, 1, static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return {};
  std::vector<unsigned long> column(static_cast<std::size_t>(a.height));
  for (int i = 0; i < a.height; ++i) column[static_cast<std::size_t>(i)] = XGetPixel(img, 0, i) & 0xffffff;
  XDestroyImage(img);
  return column;
}

// Writes the whole window as a PPM image named after the time and the class (for a person to
// look at; STARTUP_BENCH_FRAMES names the folder).
void save_frame(Display* d, Window w, const std::string& dir, double t, Frame f) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return;
  XImage* img =
      XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return;
  char name[256];
  std::snprintf(name, sizeof name, "%s/%06.0f-%s.ppm", dir.c_str(), t, frame_name(f));
  if (FILE* out = std::fopen(name, "wb")) {
    std::fprintf(out, "P6\n%d %d\n255\n", a.width, a.height);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, out);
      }
    }
    std::fclose(out);
  }
  XDestroyImage(img);
}

struct Start {
  bool ok = false;
  double mapped = -1, first_paint = -1, brand = -1, card = -1, ready = -1;
  std::vector<Frame> sequence;  // classes in the order seen, repeats folded
  bool grey_seen = false, other_before_card = false;
};

int quiet_errors(Display*, XErrorEvent*) { return 0; }  // a window may go away while it is read

Start one_start(const std::string& display, const fs::path& program, bool pin_set, bool dark) {
  Start s;
  kardelo_test::TempDir data("kardelo-startup-bench");
  if (pin_set) {
    const fs::path folder = data.path() / "com.zelvor.desktop";
    fs::create_directories(folder);
    auto hash = zelvor_app::hash_pin("2580");
    if (!hash.ok() || !zelvor_app::write_pin_hash(folder / ".pin_hash", *hash).ok()) return s;
  }
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return s;
  XSetErrorHandler(quiet_errors);
  const Palette& palette = dark ? DARK : LIGHT;

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        v.rfind("GTK_THEME=", 0) == 0) {
      continue;
    }
    env_text.push_back(v);
  }
  env_text.push_back("DISPLAY=" + display);
  env_text.push_back("XDG_DATA_HOME=" + data.path().string());
  env_text.push_back("NO_AT_BRIDGE=1");
  if (dark) env_text.push_back("GTK_THEME=Adwaita:dark");
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const bool trace = std::getenv("STARTUP_BENCH_TRACE") != nullptr;
  if (!trace) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto launch = Clock::now();
  if (trace) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "launch at %.1f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
  }
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    XCloseDisplay(d);
    return s;
  }
  std::optional<Window> window;
  while (ms_since(launch) < START_LIMIT_MS) {
    const double t = ms_since(launch);
    if (!window) window = find_window(d);
    Frame f = Frame::Unseen;
    if (window) {
      if (s.mapped < 0) s.mapped = t;
      f = classify(centre_column(d, *window), palette);
    }
    if (f != Frame::Unseen && (s.sequence.empty() || s.sequence.back() != f)) {
      s.sequence.push_back(f);
      if (const char* dir = std::getenv("STARTUP_BENCH_FRAMES")) save_frame(d, *window, dir, t, f);
    }
    if (f == Frame::Grey) s.grey_seen = true;
    if (f == Frame::Other && s.card < 0) s.other_before_card = true;
    if ((f == Frame::Brand || f == Frame::Card || f == Frame::Ready) && s.first_paint < 0) s.first_paint = t;
    if (f == Frame::Brand && s.brand < 0) s.brand = t;
    if ((f == Frame::Card || f == Frame::Ready) && s.card < 0) s.card = t;
    if (f == Frame::Ready) {
      s.ready = t;
      s.ok = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_EVERY_MS));
  }
  XCloseDisplay(d);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string ms_text(double ms) {
  if (ms < 0) return "never";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = DEFAULT_RUNS;
  bool dark = false;
  fs::path program = KARDELO_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dark") {
      dark = true;
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      std::fprintf(stderr, "usage: startup_bench [--runs N] [--dark] [--program PATH]\n");
      return 2;
    }
  }
  XvfbDisplay xvfb;
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  std::printf("start-up benchmark: launch to the first screen of the real window (Xvfb %s, %s theme)\n",
              xvfb.name().c_str(), dark ? "dark" : "light");
  std::printf("machine: %s, %u logical processors; load average %s\nprogram: %s\n", kardelo_test::cpu_model().c_str(),
              std::thread::hardware_concurrency(), kardelo_test::load_average().c_str(), program.c_str());
  int status = 0;
  for (const bool pin_set : {false, true}) {
    const char* kind = pin_set ? "unlock card (PIN set)" : "PIN setup card (first start)";
    std::vector<double> mapped, paint, card, ready;
    int grey = 0, other = 0;
    for (int r = 1; r <= runs; ++r) {
      const Start s = one_start(xvfb.name(), program, pin_set, dark);
      std::string sequence;
      for (Frame f : s.sequence) sequence += std::string(sequence.empty() ? "" : " > ") + frame_name(f);
      std::printf("%s, start %d: window %s, first page paint %s, card %s, interactive %s | %s\n", kind, r,
                  ms_text(s.mapped).c_str(), ms_text(s.first_paint).c_str(), ms_text(s.card).c_str(),
                  ms_text(s.ready).c_str(), sequence.c_str());
      if (!s.ok) {
        std::printf("  the interactive card never showed\n");
        status = 1;
        continue;
      }
      mapped.push_back(s.mapped);
      paint.push_back(s.first_paint);
      card.push_back(s.card);
      ready.push_back(s.ready);
      grey += s.grey_seen;
      other += s.other_before_card;
    }
    std::printf(
        "%s, median of %zu: window %s, first page paint %s, interactive card %s (targets: paint <= 1000 ms, card "
        "<= 1500 ms on a quiet machine); starts with a grey frame: %d, with another frame before the card: %d\n",
        kind, ready.size(), ms_text(median(mapped)).c_str(), ms_text(median(paint)).c_str(),
        ms_text(median(ready)).c_str(), grey, other);
  }
  std::printf("load average at the end: %s\n", kardelo_test::load_average().c_str());
  return status;
}
