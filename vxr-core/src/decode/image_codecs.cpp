// The only file that calls OpenCV's image codecs. Their library is opened with dlopen on first
// use (see image_codecs.h) and stays loaded for the life of the process; its three functions are
// looked up by their C++ names, and the compiler checks the types they are called through
// against OpenCV's own declarations.
#include "decode/image_codecs.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "common/log.h"

namespace vxr_core::decode {

namespace {

using DecodeFn = cv::Mat (*)(cv::InputArray, int);
using EncodeFn = bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&);
using ReadFn = cv::Mat (*)(const cv::String&, int);

// The declarations in opencv2/imgcodecs.hpp, taken in an unevaluated context so that nothing
// refers to the library at link time: a change of signature fails the build here.
static_assert(std::is_same_v<decltype(static_cast<DecodeFn>(&cv::imdecode)), DecodeFn>);
static_assert(std::is_same_v<decltype(static_cast<EncodeFn>(&cv::imencode)), EncodeFn>);
static_assert(std::is_same_v<decltype(static_cast<ReadFn>(&cv::imread)), ReadFn>);

// The functions' names in the library (the Itanium C++ ABI's names of the declarations above).
constexpr const char* DECODE_SYMBOL = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
constexpr const char* ENCODE_SYMBOL =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_"
    "IiSaIiEE";
constexpr const char* READ_SYMBOL = "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";

struct Codecs {
  DecodeFn decode = nullptr;
  EncodeFn encode = nullptr;
  ReadFn read = nullptr;
  std::string problem;  // why the library could not be used; empty when it can
};

Codecs open_codecs() {
  Codecs codecs;
  // The library the program was built against (its soname, from the build).
  void* handle = dlopen(KARDELO_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    codecs.problem = std::string("cannot load the image codec library ") + KARDELO_IMGCODECS_LIBRARY + ": " +
                     (why ? why : "unknown error");
  } else {
    codecs.decode = reinterpret_cast<DecodeFn>(dlsym(handle, DECODE_SYMBOL));
    codecs.encode = reinterpret_cast<EncodeFn>(dlsym(handle, ENCODE_SYMBOL));
    codecs.read = reinterpret_cast<ReadFn>(dlsym(handle, READ_SYMBOL));
    if (!codecs.decode || !codecs.encode || !codecs.read) {
      codecs = Codecs{};
      codecs.problem =
          std::string("the image codec library ") + KARDELO_IMGCODECS_LIBRARY + " lacks imdecode, imencode or imread";
    }
    // The library stays loaded either way: nothing here may unload what OpenCV registered.
  }
  if (!codecs.problem.empty()) log_error("%s", codecs.problem.c_str());
  return codecs;
}

// Opened once, by the first caller; every later caller gets the same answer.
const Codecs& codecs() {
  static const Codecs loaded = open_codecs();
  return loaded;
}

[[noreturn]] void unavailable(const Codecs& c, const char* function) {
  throw cv::Exception(cv::Error::StsError, c.problem, function, __FILE__, __LINE__);
}

}  // namespace

cv::Mat decode_image(cv::InputArray bytes, int flags) {
  const Codecs& c = codecs();
  if (!c.decode) unavailable(c, "decode_image");
  return c.decode(bytes, flags);
}

bool encode_image(const std::string& ext, cv::InputArray image, std::vector<unsigned char>& out,
                  const std::vector<int>& params) {
  const Codecs& c = codecs();
  if (!c.encode) unavailable(c, "encode_image");
  return c.encode(ext, image, out, params);
}

cv::Mat read_image(const std::string& path, int flags) {
  const Codecs& c = codecs();
  if (!c.read) unavailable(c, "read_image");
  return c.read(path, flags);
}

}  // namespace vxr_core::decode
