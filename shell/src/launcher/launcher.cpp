// `kardelo`: a small executable that links only the C and C++ runtimes. It starts itself again with
// huge pages for malloc when that applies (start/huge_page_restart.h), then loads the program's
// library (the window, the engine and their libraries) and runs it. Keeping the libraries out of
// this executable makes that second start cost milliseconds instead of a second load of every
// library, and means no library's thread exists yet when it happens.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "start/huge_page_restart.h"

namespace {

// The program's library: beside the program in a build tree, in lib/kardelo of an installed copy.
std::string program_library(const std::string& program) {
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  for (const std::string& candidate :
       {folder + KARDELO_PROGRAM_LIBRARY, folder + "../lib/kardelo/" KARDELO_PROGRAM_LIBRARY}) {
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return folder + KARDELO_PROGRAM_LIBRARY;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = kardelo::start::running_program_path();
  kardelo::start::start_with_huge_page_malloc(program, argv);
  // An absolute path: a secure start ignores $ORIGIN in a search path outside the system's folders.
  const std::string library = program_library(program);
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "kardelo: cannot load the program library: %s\n", ::dlerror());
    return 127;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "kardelo_program_main"));
  if (entry == nullptr) {
    std::fprintf(stderr, "kardelo: %s has no entry point: %s\n", library.c_str(), ::dlerror());
    return 127;
  }
  return entry(argc, argv);
}
