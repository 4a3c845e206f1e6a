// The program's one start of itself again: with the C library's malloc putting its heap and its
// mapped blocks on transparent huge pages (the `glibc.malloc.hugetlb` tunable), which glibc reads
// only when a process starts. The recognition engine's weights, tensors and runtime arena live in
// that heap; on huge pages a whole recognition run takes about 30 % less time.
//
// It happens in the small `kardelo` launcher, before the program's library and its two hundred
// libraries are loaded, so the second start costs a few milliseconds, and before any thread
// exists. The new image is the same file (its real path, so the process keeps its name), and it
// puts the caller's own GLIBC_TUNABLES back at once, so the programs Kardelo starts get the
// operator's environment.
#pragma once

#include <optional>
#include <string>

namespace kardelo::start {

// The tunable that puts malloc's memory on transparent huge pages; "=1" asks for
// madvise(MADV_HUGEPAGE), which is what the usual kernel setting ("madvise") needs.
inline constexpr const char* HUGE_PAGE_MALLOC_TUNABLE = "glibc.malloc.hugetlb";

// Set to anything but "0", it keeps the program from starting itself again (for gdb, perf or any
// tool that should see one process from the first instruction).
inline constexpr const char* NO_HUGE_PAGE_RESTART = "KARDELO_NO_HUGE_PAGE_RESTART";

// Carries the caller's GLIBC_TUNABLES into the new image: "-" when it was unset, otherwise "="
// followed by its value. Never left in the environment of a running program.
inline constexpr const char* CALLER_TUNABLES_MARK = "KARDELO_CALLER_GLIBC_TUNABLES";

// What the process knows about its own start.
struct StartFacts {
  bool secure = false;                    // AT_SECURE: setuid or file capabilities
  bool explicit_loader = false;           // AT_BASE == 0: started as `ld-linux-x86-64.so.2 kardelo`
  const char* no_restart = nullptr;       // NO_HUGE_PAGE_RESTART
  const char* caller_tunables = nullptr;  // CALLER_TUNABLES_MARK
  const char* glibc_tunables = nullptr;   // GLIBC_TUNABLES
  const char* ld_preload = nullptr;       // LD_PRELOAD
};

enum class StartAction {
  GoOn,                   // run as started
  Restart,                // execute the program again with `tunables` as GLIBC_TUNABLES
  RestoreCallerTunables,  // this is the new image: set GLIBC_TUNABLES back to `caller_tunables`
};

struct StartPlan {
  StartAction action = StartAction::GoOn;
  std::string tunables;                        // Restart: GLIBC_TUNABLES of the new image
  std::optional<std::string> caller_tunables;  // Restart, Restore: the caller's; none when unset
  const char* reason = "";                     // GoOn: why the program does not start again
};

// Decides how the process goes on from what it knows about its start. It never starts again on
// a secure start (the C library drops GLIBC_TUNABLES there, and a start of itself would repeat),
// under an explicit loader (the executable is the loader), under valgrind (the new image would
// run outside it), when switched off, when the caller already set the tunable, or when it is the
// new image.
StartPlan plan_start(const StartFacts& facts);

// The value of CALLER_TUNABLES_MARK that carries `caller` (none: GLIBC_TUNABLES was unset).
std::string caller_tunables_mark(const std::optional<std::string>& caller);

// The facts of this process: its auxiliary vector and environment.
StartFacts this_process_start();

// Carries out `plan_start(this_process_start())`: either executes `program` again with huge
// pages for malloc (and does not return), or sets the environment as the caller gave it and
// returns. When the new start fails, the process goes on as it is, with a line on standard error.
// Answers whether this process's malloc took the tunable (it was in GLIBC_TUNABLES at the start).
bool start_with_huge_page_malloc(const std::string& program, char** argv);

// The real path of the running program's file: /proc/self/exe, or under an explicit loader (where
// that is the loader) the file the loader was given. Empty when neither can be read.
std::string running_program_path();

}  // namespace kardelo::start
