// Where the installed program keeps its resource files: `<prefix>/share/kardelo` beside
// `<prefix>/bin/kardelo`. The PP-OCR models and the ONNX Runtime library sit in its `ppocr`
// folder. The build tree has the same shape (executables one level below the build folder,
// `share/kardelo/ppocr` linked to the dependency prefix), so a built program finds its models
// without any environment variable.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace vxr_core::engine::ppocr {

// Name of the model folder inside the resource folder.
inline constexpr const char* PPOCR_FOLDER = "ppocr";

// The resource folder of a program whose executable is `exe`: its folder's parent joined with
// share/kardelo. Pure; thread-safe.
std::filesystem::path resource_folder_for(const std::filesystem::path& exe);

// The resource folder of the running program (from /proc/self/exe). Errors: the executable's
// path cannot be read (strerror). Thread-safe.
Result<std::filesystem::path> resource_folder();

}  // namespace vxr_core::engine::ppocr
