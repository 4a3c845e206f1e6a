/*
 * Embeds the cascade file between two assembler labels and returns a view of the bytes between
 * them, without copying; the trailing NUL lies after the end label, so the length excludes it.
 */
#include "preprocess/face/embedded_model.h"

#ifndef KARDELO_FACE_CASCADE_PATH
#error "KARDELO_FACE_CASCADE_PATH must name the cascade XML file (set by vxr-core/CMakeLists.txt)"
#endif

// The file's bytes, placed in .rodata by the assembler, followed by a NUL.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global vxr_embedded_face_model_begin\n"
    ".type vxr_embedded_face_model_begin, @object\n"
    "vxr_embedded_face_model_begin:\n"
    ".incbin \"" KARDELO_FACE_CASCADE_PATH
    "\"\n"
    ".global vxr_embedded_face_model_end\n"
    ".type vxr_embedded_face_model_end, @object\n"
    "vxr_embedded_face_model_end:\n"
    ".byte 0\n"
    ".previous\n");

// Declared as arrays, the names are the label addresses themselves; a pointer declaration would
// instead load the file's first bytes as an address.
extern "C" const char vxr_embedded_face_model_begin[];
extern "C" const char vxr_embedded_face_model_end[];

namespace vxr_core::preprocess {

std::string_view embedded_face_model() {
  return {vxr_embedded_face_model_begin,
          static_cast<std::size_t>(vxr_embedded_face_model_end - vxr_embedded_face_model_begin)};
}

}  // namespace vxr_core::preprocess
