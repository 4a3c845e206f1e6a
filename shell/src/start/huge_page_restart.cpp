#include "start/huge_page_restart.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kardelo::start {

namespace {

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

// Valgrind preloads its core into the program it runs.
bool under_valgrind(const char* ld_preload) {
  return ld_preload != nullptr && std::string_view(ld_preload).find("/vgpreload_") != std::string_view::npos;
}

// The caller's GLIBC_TUNABLES as carried by CALLER_TUNABLES_MARK; none when it was unset or the
// mark is not one this program writes.
std::optional<std::string> caller_tunables_from_mark(std::string_view mark) {
  if (!mark.empty() && mark.front() == '=') return std::string(mark.substr(1));
  return std::nullopt;
}

bool names_huge_page_tunable(const char* glibc_tunables) {
  return glibc_tunables != nullptr &&
         std::string_view(glibc_tunables).find(HUGE_PAGE_MALLOC_TUNABLE) != std::string_view::npos;
}

// GLIBC_TUNABLES as the caller gave it (none: unset), and no mark left behind.
void put_caller_environment_back(const std::optional<std::string>& caller) {
  if (caller) {
    ::setenv("GLIBC_TUNABLES", caller->c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
  ::unsetenv(CALLER_TUNABLES_MARK);
}

}  // namespace

StartPlan plan_start(const StartFacts& facts) {
  StartPlan plan;
  if (facts.caller_tunables != nullptr) {
    // On a secure start the mark cannot be this program's own: the program never starts itself
    // again there. It is dropped, and the environment is left as the C library made it.
    if (facts.secure) {
      plan.reason = "a secure start";
      return plan;
    }
    plan.action = StartAction::RestoreCallerTunables;
    plan.caller_tunables = caller_tunables_from_mark(facts.caller_tunables);
    return plan;
  }
  if (facts.secure) {
    plan.reason = "a secure start";
  } else if (facts.explicit_loader) {
    plan.reason = "started through the dynamic loader";
  } else if (is_set(facts.no_restart) && std::string_view(facts.no_restart) != "0") {
    plan.reason = NO_HUGE_PAGE_RESTART;
  } else if (under_valgrind(facts.ld_preload)) {
    plan.reason = "under valgrind";
  } else if (names_huge_page_tunable(facts.glibc_tunables)) {
    plan.reason = "the caller set the tunable";
  } else {
    plan.action = StartAction::Restart;
    const std::string setting = std::string(HUGE_PAGE_MALLOC_TUNABLE) + "=1";
    if (facts.glibc_tunables != nullptr) plan.caller_tunables = std::string(facts.glibc_tunables);
    plan.tunables = is_set(facts.glibc_tunables) ? std::string(facts.glibc_tunables) + ":" + setting : setting;
  }
  return plan;
}

std::string caller_tunables_mark(const std::optional<std::string>& caller) { return caller ? "=" + *caller : "-"; }

StartFacts this_process_start() {
  StartFacts facts;
  facts.secure = ::getauxval(AT_SECURE) != 0;
  facts.explicit_loader = ::getauxval(AT_BASE) == 0;
  facts.no_restart = std::getenv(NO_HUGE_PAGE_RESTART);
  facts.caller_tunables = std::getenv(CALLER_TUNABLES_MARK);
  facts.glibc_tunables = std::getenv("GLIBC_TUNABLES");
  facts.ld_preload = std::getenv("LD_PRELOAD");
  return facts;
}

bool start_with_huge_page_malloc(const std::string& program, char** argv) {
  const StartFacts facts = this_process_start();
  const bool huge_pages = names_huge_page_tunable(facts.glibc_tunables);
  const StartPlan plan = plan_start(facts);
  switch (plan.action) {
    case StartAction::GoOn:
      ::unsetenv(CALLER_TUNABLES_MARK);
      return huge_pages;
    case StartAction::RestoreCallerTunables:
      put_caller_environment_back(plan.caller_tunables);
      return huge_pages;
    case StartAction::Restart:
      break;
  }
  if (program.empty()) return false;
  const std::string mark = caller_tunables_mark(plan.caller_tunables);
  if (::setenv(CALLER_TUNABLES_MARK, mark.c_str(), 1) != 0 ||
      ::setenv("GLIBC_TUNABLES", plan.tunables.c_str(), 1) != 0) {
    put_caller_environment_back(plan.caller_tunables);
    return false;
  }
  ::execv(program.c_str(), argv);
  const int error = errno;
  put_caller_environment_back(plan.caller_tunables);
  std::fprintf(stderr, "kardelo: cannot start %s again with huge pages for malloc (%s); going on without them\n",
               program.c_str(), std::strerror(error));
  return false;
}

std::string running_program_path() {
  if (::getauxval(AT_BASE) != 0) {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<std::size_t>(n));
    return {};
  }
  // Through the loader, /proc/self/exe is the loader; the loader puts the program's file name in
  // AT_EXECFN, relative to the directory the process started in.
  const auto* named = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (named == nullptr) return {};
  char* real = ::realpath(named, nullptr);
  if (real == nullptr) return {};
  std::string path(real);
  std::free(real);
  return path;
}

}  // namespace kardelo::start
