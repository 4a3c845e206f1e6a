// ONNX Runtime behind a small interface: the runtime library is opened with dlopen on first use
// (its C API, no link-time dependency), one environment serves the whole process, and each model
// file becomes one `OrtModel` that owns its inference session. Nothing outside ort_model.cpp
// touches an ONNX Runtime type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/result.h"

namespace vxr_core::engine::ppocr {

// File name of the runtime library inside the model folder.
inline constexpr const char* ORT_LIBRARY_FILE = "libonnxruntime.so.1";

// Settles, once per process, where the ONNX Runtime library is loaded from, and answers that
// path (empty when none could be settled). The first call that finds a path decides; later
// calls answer the same value whatever folder they pass. A call that finds none settles
// nothing, so a later call looks again (a library restored after a failed start is found).
// Order: the environment variable ORT_DYLIB_PATH when set; else VXR_PPOCR_DYLIB when set (not
// tested for a file); else `model_dir`/libonnxruntime.so.1 when something exists under that
// name. The environment is only read, never changed. Thread-safe.
std::string settle_ort_library_path(const std::filesystem::path& model_dir);

// The path settled by `settle_ort_library_path`, or nothing before the first call. Thread-safe.
std::optional<std::string> ort_library_path();

// The variable that keeps ONNX Runtime's telemetry off. With it unset, creating the runtime's
// environment writes a debug log "mat-debug-<pid>.log" into /tmp and an SQLite event cache and a
// device id under ~/.cache/Microsoft/DeveloperTools/.onnxruntime; "1" stops both (the C API's
// DisableTelemetryEvents, called after the environment exists, does not).
inline constexpr const char* ORT_TELEMETRY_SWITCH = "ORT_DISABLE_TELEMETRY";

// Sets ORT_TELEMETRY_SWITCH to "1" in this process's environment, for the runtime to read when
// it starts. setenv(3) is not safe while other threads run: call it only at the top of main (or
// a test's main), before any thread exists, and never later.
void prepare_ort_environment();

// The intra-op thread count for `processors` logical processors: three quarters of them
// (n − n / 4), at least 1 and at most 8. The preprocessing of the next photos runs beside every
// reading; a runtime that took every processor would wait at each of its parallel steps for a
// thread the preprocessing had pushed off its processor. (Whole runs over 40 phone photos:
// 14 % less time per photo on eight processors with 6 threads than with 8, 19 % on four with 3
// than with 4.)
int intra_op_threads_for(int processors);

// The intra-op thread count every session is created with: intra_op_threads_for the processors
// this process may run on. (The runtime's own default gave a single thread here.)
int ort_intra_op_threads();

// Size of every block the runtime's CPU arena takes from malloc, the first one included (the
// arena grows by blocks of this size or larger): at least the size from which malloc maps a
// block on its own (LARGE_BLOCK_BYTES), so each block the arena gives back after a run goes back
// to the system. With the runtime's defaults (a first block of 1 MiB, then 2, 4, 8 and 16) the
// smaller blocks lay in the heap, and once freed stayed there as holes the heap kept resident
// beside the photos being preprocessed: between two readings the engine held 170 MiB above its
// loaded models instead of under 50, and a whole run's peak was 60–170 MiB higher (office batch
// of bench/pipeline_bench with glibc.malloc.hugetlb=1).
inline constexpr std::size_t ORT_ARENA_BLOCK_BYTES = LARGE_BLOCK_BYTES;
static_assert(ORT_ARENA_BLOCK_BYTES >= LARGE_BLOCK_BYTES, "the arena's blocks must be mapped on their own");

// A model output read as 32-bit floats: its shape and all its values, row-major.
struct TensorF32 {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// One inference session over one model file. Move-only owner; the session is released with
// the object. `run` may be called from several threads (the runtime allows it), but callers
// that need one run at a time must lock themselves.
class OrtModel {
 public:
  // Loads the runtime library on first use (from the settled path), creates the process-wide
  // environment on first use (with one CPU arena for every session, each of its blocks a
  // mapping of its own: what the arena gives back after a run goes back to the system), then a
  // session from `model_path` over that arena, with graph optimisations disabled and
  // `ort_intra_op_threads()` intra-op threads. Errors: the library cannot be
  // opened or lacks the API version (dlerror text and path), or the runtime's own message when
  // the session cannot be created (missing, unreadable or invalid model file).
  static Result<OrtModel> open(const std::filesystem::path& model_path);

  OrtModel(OrtModel&&) noexcept;
  OrtModel& operator=(OrtModel&&) noexcept;
  ~OrtModel();

  // Runs the model with one float input `input_name` of `shape` (data not copied, read only)
  // and reads the output `output_name` as 32-bit floats. At the end of the run the CPU arena
  // gives back the blocks it grew for this run's tensors, so between runs the session holds
  // little beyond its weights. Errors: the runtime's message when
  // the tensor cannot be made or the run fails; a text naming the model file when the model has
  // no such output or the output is not a float tensor.
  Result<TensorF32> run(const char* input_name, std::span<const float> data, std::span<const std::int64_t> shape,
                        const char* output_name) const;

  // The model file this session was created from.
  const std::filesystem::path& path() const;

 private:
  struct Impl;
  explicit OrtModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vxr_core::engine::ppocr
