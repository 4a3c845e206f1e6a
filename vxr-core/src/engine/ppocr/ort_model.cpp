// The only file that calls ONNX Runtime. The library is opened with dlopen and used through its
// C API table (API version of the headers we build against); it stays loaded, with its one
// environment, for the life of the process.
#include "engine/ppocr/ort_model.h"

#include <dlfcn.h>
#include <sched.h>

#include <onnxruntime_c_api.h>
#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vxr_core::engine::ppocr {

namespace {

// The runtime's run option that shrinks device arenas after each run, and its value for the CPU
// arena (onnxruntime_run_options_config_keys.h).
constexpr const char* ARENA_SHRINKAGE_KEY = "memory.enable_memory_arena_shrinkage";
constexpr const char* ARENA_SHRINKAGE_CPU = "cpu:0";

// ---- library path, settled once -----------------------------------------------------------------

std::mutex g_path_mutex;
std::optional<std::string> g_library_path;

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v;  // set (possibly empty) or null
}

// ---- the loaded runtime ------------------------------------------------------------------------

struct Runtime {
  void* handle = nullptr;
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu = nullptr;
};

std::mutex g_runtime_mutex;
const Runtime* g_runtime = nullptr;  // set once on success; never released (process lifetime)

// The runtime's message of a failed call; releases the status.
std::string take_message(const OrtApi* api, OrtStatus* status) {
  std::string msg = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return msg;
}

Result<const Runtime*> runtime() {
  std::lock_guard lock(g_runtime_mutex);
  if (g_runtime != nullptr) return g_runtime;

  std::string path;
  {
    std::lock_guard plock(g_path_mutex);
    if (g_library_path) path = *g_library_path;
  }
  // Nothing settled: let the dynamic loader search its usual places for the bare name.
  if (path.empty()) path = ORT_LIBRARY_FILE;

  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return make_error("cannot load the ONNX Runtime library " + path + ": " + (why ? why : "unknown error"));
  }
  using GetApiBaseFn = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) {
    dlclose(handle);
    return make_error("the ONNX Runtime library " + path + " does not offer C API version " +
                      std::to_string(ORT_API_VERSION));
  }
  OrtEnv* env = nullptr;
  if (OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kardelo", &env)) {
    // The library stays loaded: it may have started threads of its own.
    return make_error("cannot create the ONNX Runtime environment: " + take_message(api, st));
  }
  OrtMemoryInfo* cpu = nullptr;
  if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &cpu)) {
    api->ReleaseEnv(env);
    return make_error("cannot describe CPU memory for ONNX Runtime: " + take_message(api, st));
  }
  // One CPU arena for every session of the process, with blocks of ORT_ARENA_BLOCK_BYTES; the
  // sessions take it instead of an arena of their own (use_env_allocators).
  const char* arena_keys[] = {"initial_chunk_size_bytes", "initial_growth_chunk_size_bytes"};
  const size_t arena_values[] = {ORT_ARENA_BLOCK_BYTES, ORT_ARENA_BLOCK_BYTES};
  OrtArenaCfg* arena = nullptr;
  if (OrtStatus* st = api->CreateArenaCfgV2(arena_keys, arena_values, 2, &arena)) {
    api->ReleaseMemoryInfo(cpu);
    api->ReleaseEnv(env);
    return make_error("cannot configure the ONNX Runtime CPU arena: " + take_message(api, st));
  }
  OrtStatus* registered = api->CreateAndRegisterAllocator(env, cpu, arena);
  api->ReleaseArenaCfg(arena);
  if (registered) {
    api->ReleaseMemoryInfo(cpu);
    api->ReleaseEnv(env);
    return make_error("cannot create the ONNX Runtime CPU arena: " + take_message(api, registered));
  }
  static Runtime rt;  // lives until the process ends, like the environment it holds
  rt = Runtime{handle, api, env, cpu};
  g_runtime = &rt;
  return g_runtime;
}

// RAII owners of the runtime's handles.
struct SessionDeleter {
  const OrtApi* api;
  void operator()(OrtSession* s) const { api->ReleaseSession(s); }
};
struct OptionsDeleter {
  const OrtApi* api;
  void operator()(OrtSessionOptions* o) const { api->ReleaseSessionOptions(o); }
};
struct ValueDeleter {
  const OrtApi* api;
  void operator()(OrtValue* v) const { api->ReleaseValue(v); }
};
struct RunOptionsDeleter {
  const OrtApi* api;
  void operator()(OrtRunOptions* o) const { api->ReleaseRunOptions(o); }
};
struct ShapeInfoDeleter {
  const OrtApi* api;
  void operator()(OrtTensorTypeAndShapeInfo* i) const { api->ReleaseTensorTypeAndShapeInfo(i); }
};
using SessionPtr = std::unique_ptr<OrtSession, SessionDeleter>;
using OptionsPtr = std::unique_ptr<OrtSessionOptions, OptionsDeleter>;
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;
using ShapeInfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo, ShapeInfoDeleter>;
using RunOptionsPtr = std::unique_ptr<OrtRunOptions, RunOptionsDeleter>;

// Run options that have the CPU arena give back, at the end of each run, the blocks it grew for
// that run's tensors. Without them the arena keeps the blocks of the largest inputs seen (about
// 400 MB over a batch of photos) for as long as the engine lives, while preprocessing needs that
// memory between readings; the blocks are then freed to malloc, which returns them to the
// system (common/heap.h).
Result<RunOptionsPtr> shrinking_run_options(const OrtApi* api) {
  OrtRunOptions* raw = nullptr;
  if (OrtStatus* st = api->CreateRunOptions(&raw)) return make_error(take_message(api, st));
  RunOptionsPtr options(raw, RunOptionsDeleter{api});
  if (OrtStatus* st = api->AddRunConfigEntry(options.get(), ARENA_SHRINKAGE_KEY, ARENA_SHRINKAGE_CPU)) {
    return make_error(take_message(api, st));
  }
  return options;
}

// The output names of a session.
Result<std::vector<std::string>> output_names(const OrtApi* api, OrtSession* session) {
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&alloc)) return make_error(take_message(api, st));
  size_t count = 0;
  if (OrtStatus* st = api->SessionGetOutputCount(session, &count)) return make_error(take_message(api, st));
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (OrtStatus* st = api->SessionGetOutputName(session, i, alloc, &name)) return make_error(take_message(api, st));
    names.emplace_back(name);
    if (OrtStatus* st = api->AllocatorFree(alloc, name)) api->ReleaseStatus(st);
  }
  return names;
}

}  // namespace

std::string settle_ort_library_path(const std::filesystem::path& model_dir) {
  std::lock_guard lock(g_path_mutex);
  if (g_library_path) return *g_library_path;
  std::string path;
  if (const char* v = env_value("ORT_DYLIB_PATH")) {
    path = v;
  } else if (const char* d = env_value("VXR_PPOCR_DYLIB")) {
    path = d;
  } else {
    const std::filesystem::path candidate = model_dir / ORT_LIBRARY_FILE;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) path = candidate.string();
  }
  // Only a found path is kept: after a failed look-up (the library missing) the next start looks
  // again, so restoring the library needs no restart of the program.
  if (!path.empty()) g_library_path = path;
  return path;
}

std::optional<std::string> ort_library_path() {
  std::lock_guard lock(g_path_mutex);
  return g_library_path;
}

void prepare_ort_environment() { ::setenv(ORT_TELEMETRY_SWITCH, "1", 1); }

int intra_op_threads_for(int processors) { return std::clamp(processors - processors / 4, 1, 8); }

int ort_intra_op_threads() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return intra_op_threads_for(n);
}

struct OrtModel::Impl {
  const OrtApi* api = nullptr;
  std::filesystem::path path;
  SessionPtr session{nullptr, SessionDeleter{nullptr}};
  std::vector<std::string> outputs;
  const OrtMemoryInfo* cpu = nullptr;
  RunOptionsPtr run_options{nullptr, RunOptionsDeleter{nullptr}};
};

OrtModel::OrtModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OrtModel::OrtModel(OrtModel&&) noexcept = default;
OrtModel& OrtModel::operator=(OrtModel&&) noexcept = default;
OrtModel::~OrtModel() = default;

const std::filesystem::path& OrtModel::path() const { return impl_->path; }

Result<OrtModel> OrtModel::open(const std::filesystem::path& model_path) {
  auto rt = runtime();
  if (!rt) return rt.error();
  const OrtApi* api = (*rt)->api;

  OrtSessionOptions* raw_opts = nullptr;
  if (OrtStatus* st = api->CreateSessionOptions(&raw_opts)) return make_error(take_message(api, st));
  OptionsPtr opts(raw_opts, OptionsDeleter{api});
  if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(opts.get(), ORT_DISABLE_ALL)) {
    return make_error(take_message(api, st));
  }
  if (OrtStatus* st = api->SetIntraOpNumThreads(opts.get(), ort_intra_op_threads())) {
    return make_error(take_message(api, st));
  }
  // The process's one CPU arena (see runtime()), not one of the session's own.
  if (OrtStatus* st = api->AddSessionConfigEntry(opts.get(), kOrtSessionOptionsConfigUseEnvAllocators, "1")) {
    return make_error(take_message(api, st));
  }

  OrtSession* raw_session = nullptr;
  if (OrtStatus* st = api->CreateSession((*rt)->env, model_path.c_str(), opts.get(), &raw_session)) {
    return make_error(take_message(api, st));
  }
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  impl->path = model_path;
  impl->session = SessionPtr(raw_session, SessionDeleter{api});
  impl->cpu = (*rt)->cpu;
  auto run_options = shrinking_run_options(api);
  if (!run_options)
    return make_error("cannot set the run options of model " + model_path.string() + ": " + run_options.message());
  impl->run_options = std::move(*run_options);
  auto names = output_names(api, raw_session);
  if (!names) return make_error("cannot list the outputs of model " + model_path.string() + ": " + names.message());
  impl->outputs = std::move(*names);
  return OrtModel(std::move(impl));
}

Result<TensorF32> OrtModel::run(const char* input_name, std::span<const float> data,
                                std::span<const std::int64_t> shape, const char* output_name) const {
  const OrtApi* api = impl_->api;
  const std::string model = impl_->path.string();
  if (std::find(impl_->outputs.begin(), impl_->outputs.end(), output_name) == impl_->outputs.end()) {
    return make_error("model " + model + " has no output named \"" + output_name + "\"");
  }

  OrtValue* raw_in = nullptr;
  // The runtime does not write an input tensor; the C API only takes a mutable pointer.
  if (OrtStatus* st = api->CreateTensorWithDataAsOrtValue(impl_->cpu, const_cast<float*>(data.data()),
                                                          data.size_bytes(), shape.data(), shape.size(),
                                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_in)) {
    return make_error(take_message(api, st));
  }
  ValuePtr input(raw_in, ValueDeleter{api});

  OrtValue* raw_out = nullptr;
  const OrtValue* inputs[] = {input.get()};
  if (OrtStatus* st =
          api->Run(impl_->session.get(), impl_->run_options.get(), &input_name, inputs, 1, &output_name, 1, &raw_out)) {
    return make_error(take_message(api, st));
  }
  ValuePtr output(raw_out, ValueDeleter{api});

  int is_tensor = 0;
  if (OrtStatus* st = api->IsTensor(output.get(), &is_tensor)) return make_error(take_message(api, st));
  if (!is_tensor)
    return make_error("output \"" + std::string(output_name) + "\" of model " + model + " is not a tensor");
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (OrtStatus* st = api->GetTensorTypeAndShape(output.get(), &raw_info)) return make_error(take_message(api, st));
  ShapeInfoPtr info(raw_info, ShapeInfoDeleter{api});
  ONNXTensorElementDataType type{};
  if (OrtStatus* st = api->GetTensorElementType(info.get(), &type)) return make_error(take_message(api, st));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return make_error("output \"" + std::string(output_name) + "\" of model " + model +
                      " is not a 32-bit float tensor");
  }
  size_t rank = 0;
  if (OrtStatus* st = api->GetDimensionsCount(info.get(), &rank)) return make_error(take_message(api, st));
  TensorF32 out;
  out.shape.resize(rank);
  if (OrtStatus* st = api->GetDimensions(info.get(), out.shape.data(), rank)) return make_error(take_message(api, st));
  size_t count = 0;
  if (OrtStatus* st = api->GetTensorShapeElementCount(info.get(), &count)) return make_error(take_message(api, st));
  void* values = nullptr;
  if (OrtStatus* st = api->GetTensorMutableData(output.get(), &values)) return make_error(take_message(api, st));
  // Tensors of this runtime are always dense and row-major; the values are copied as they lie.
  const float* f = static_cast<const float*>(values);
  if (count > 0 && f == nullptr) return make_error("output of model " + model + " holds no data");
  out.values.assign(f, f + count);
  return out;
}

}  // namespace vxr_core::engine::ppocr

// LeakSanitizer (sanitizer builds): the runtime library keeps a 14-byte allocation of its
// environment set-up after the environment is released. It is the library's own and cannot be
// freed from here, so reports that start inside the library are suppressed. The sanitizer
// runtime calls this hook; other builds never do. Any other hook of this name in the program
// must add this line to its own list.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
