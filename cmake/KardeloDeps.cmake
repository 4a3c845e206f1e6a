# Third-party dependencies: Debian packages found through pkg-config/CMake, plus the
# prefix that scripts/setup-deps.sh fills (ONNX Runtime headers, llama.cpp, models).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs objdetect freetype)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The LAN server (app/src/lan_server/server.cpp) overrides protected and virtual members of
# cpp-httplib 0.11, which other versions change without notice.
if(HTTPLIB_VERSION VERSION_LESS 0.11 OR NOT HTTPLIB_VERSION VERSION_LESS 0.12)
  message(FATAL_ERROR "cpp-httplib ${HTTPLIB_VERSION} found, but the LAN server is written against 0.11.x "
                      "(Debian 12's libcpp-httplib-dev): it overrides members of httplib::Server that other "
                      "versions change. Install 0.11.x or port app/src/lan_server/server.cpp.")
endif()
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng16)

set(KARDELO_DEPS "$ENV{KARDELO_DEPS}" CACHE PATH "Prefix filled by scripts/setup-deps.sh")
if(NOT KARDELO_DEPS)
  set(KARDELO_DEPS /opt/kardelo-deps CACHE PATH "" FORCE)
endif()
set(ORT_INCLUDE_DIR "${KARDELO_DEPS}/onnxruntime-1.30.0/include" CACHE PATH "ONNX Runtime C API headers")
if(NOT EXISTS "${ORT_INCLUDE_DIR}/onnxruntime_c_api.h")
  message(FATAL_ERROR "ONNX Runtime headers not found in ${ORT_INCLUDE_DIR}: run scripts/setup-deps.sh")
endif()
# llama.cpp, ggml and mtmd from the prefix (the pinned commit, CPU backend). The package file
# exports llama and ggml; mtmd, the multimodal library beside them, gets its own imported target.
find_package(llama CONFIG REQUIRED PATHS "${KARDELO_DEPS}/llama.cpp" NO_DEFAULT_PATH)
find_library(KARDELO_MTMD_LIBRARY mtmd REQUIRED HINTS "${LLAMA_LIB_DIR}" NO_DEFAULT_PATH)
add_library(kardelo_mtmd UNKNOWN IMPORTED)
set_target_properties(kardelo_mtmd PROPERTIES
  IMPORTED_LOCATION "${KARDELO_MTMD_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES llama)
if(KARDELO_BUILD_SHELL)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 javascriptcoregtk-4.1)
endif()
