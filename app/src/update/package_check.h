// What an unpacked update package must hold before it may replace the installed copy: everything
// the program needs to start, so that an install can never leave a copy that does not run (the
// earlier copy is gone once the new one is swapped in).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace zelvor_app::update {

// Paths inside an install prefix that the launcher needs: itself, the library it loads (the
// name the build gives it, see shell/CMakeLists.txt) and the program's shared files.
inline constexpr std::string_view PACKAGE_PROGRAM = "bin/kardelo";
inline constexpr std::string_view PACKAGE_PROGRAM_LIBRARY = "lib/kardelo/libkardelo_program.so";
inline constexpr std::string_view PACKAGE_SHARED_FILES = "share/kardelo";

// Checks the unpacked package at `root`: no symbolic link anywhere in it resolves outside it
// (an absolute target, "..", a link through another link; a link that cannot be resolved counts
// as leaving); bin/kardelo is a regular executable file (not a link) and an ELF executable built
// for the machine and word size of the running program; lib/kardelo/libkardelo_program.so is an
// ELF shared library for the same machine; share/kardelo is a folder (not a link). Errors name
// the first thing missing or wrong, with its path inside the package. Reads only; thread-safe.
vxr_core::Status check_package_contents(const std::filesystem::path& root);

}  // namespace zelvor_app::update
