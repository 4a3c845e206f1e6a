#include "decode/png_decoder.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vxr_core::decode {

namespace {

// Where libpng reads the encoded bytes from: memory, or a file when `file` is set.
struct Source {
  std::string_view memory;
  std::size_t at = 0;
  std::FILE* file = nullptr;
};

void read_source(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->file != nullptr) {
    if (std::fread(out, 1, n, source->file) != n) png_error(png, "the file ends early");
    return;
  }
  if (source->memory.size() - source->at < n) png_error(png, "the data ends early");
  std::memcpy(out, source->memory.data() + source->at, n);
  source->at += n;
}

// An error ends the decode at the setjmp of the phase that is running; nothing is printed.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Most ancillary chunks libpng keeps at once (each is skipped here, so none is kept).
constexpr png_uint_32 MAX_KEPT_ANCILLARY_CHUNKS = 32;

// libpng's read and info structures, destroyed together, with the decoder's limits set.
class PngReader {
 public:
  PngReader() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (png_ == nullptr) return;
    info_ = png_create_info_struct(png_);
    png_set_user_limits(png_, MAX_PNG_SIDE, MAX_PNG_SIDE);
    png_set_chunk_malloc_max(png_, MAX_PNG_ANCILLARY_CHUNK_BYTES);
    png_set_chunk_cache_max(png_, MAX_KEPT_ANCILLARY_CHUNKS);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped in small reads, never held: a
    // text chunk would otherwise be allocated at its declared length and kept decompressed.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  }
  ~PngReader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The image as the transformations hand its rows over.
struct Layout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;      // 1, 3 or 4
  int sample_bytes = 0;  // 1 or 2
  bool interlaced = false;
  int passes = 1;  // rows read per image row: 7 when libpng combines Adam7's passes, else 1
  std::size_t row_bytes = 0;
};

// Sets the transformations that give the layout OpenCV's PNG decoder gives IMREAD_UNCHANGED, and
// reads it back; with `combine_passes`, libpng puts each pass's pixels of an interlaced image in
// place in the rows it is handed. False when libpng's layout is not the one asked for.
bool set_transformations(png_structp png, png_infop info, bool combine_passes, Layout* layout) {
  const png_byte colour = png_get_color_type(png, info);
  const png_byte depth = png_get_bit_depth(png, info);
  int channels = 1;
  if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE) {
    png_bytep alpha = nullptr;
    int transparent = 0;
    png_color_16p key = nullptr;
    png_get_tRNS(png, info, &alpha, &transparent, &key);
    channels = transparent > 0 ? 4 : 3;
  } else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA) {
    channels = 4;
  }
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  if (channels < 4) {
    png_set_strip_alpha(png);
  } else {
    png_set_tRNS_to_alpha(png);
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if ((colour & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_bgr(png);
  } else if (channels > 1) {
    png_set_gray_to_rgb(png);
  }
  const int passes = combine_passes ? png_set_interlace_handling(png) : 1;
  png_read_update_info(png, info);

  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  layout->channels = channels;
  layout->sample_bytes = depth == 16 ? 2 : 1;
  layout->interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  layout->passes = passes;
  layout->row_bytes = png_get_rowbytes(png, info);
  return png_get_channels(png, info) == channels && png_get_bit_depth(png, info) == layout->sample_bytes * 8 &&
         layout->width > 0 && layout->height > 0 &&
         layout->row_bytes >= static_cast<std::size_t>(layout->width) * channels * layout->sample_bytes;
}

// Header phase: false on any libpng error. Everything it calls holds only trivially
// destructible locals, so the error's longjmp back here skips no destructor.
bool read_layout(png_structp png, png_infop info, bool combine_passes, Layout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return set_transformations(png, info, combine_passes, layout);
}

// Row phase at full size: every row straight into the result's own row, pass after pass for an
// interlaced image (libpng puts each pass's pixels in place). False on any libpng error (see
// read_layout on the longjmp).
bool read_full_rows(png_structp png, const Layout& layout, unsigned char* out, std::size_t out_step) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < layout.passes; ++pass) {
    for (png_uint_32 y = 0; y < layout.height; ++y)
      png_read_row(png, out + static_cast<std::size_t>(y) * out_step, nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

// What the row phase works on: buffers owned by the caller, seen through plain pointers.
struct Reduction {
  Layout layout;
  png_uint_32 factor = 1;
  png_bytep row = nullptr;        // one row of the image as libpng hands it over
  std::uint32_t* sums = nullptr;  // per sample of one result row, or of the whole result (interlaced)
  unsigned char* out = nullptr;   // the result's pixels
  std::size_t out_step = 0;       // bytes from one result row to the next
  png_uint_32 out_cols = 0;
  png_uint_32 out_rows = 0;
};

// Adds a row of the image whose pixel i lies in column x0 + i × dx to the sums of its result
// row.
template <typename T>
void add_row(const Reduction& r, png_uint_32 pixels, png_uint_32 x0, png_uint_32 dx, std::uint32_t* sums) {
  const T* s = reinterpret_cast<const T*>(r.row);
  const int ch = r.layout.channels;
  if (dx == 1 && x0 == 0) {
    for (png_uint_32 x = 0, block = 0; x < pixels; ++block) {
      std::uint32_t* sum = sums + static_cast<std::size_t>(block) * ch;
      const png_uint_32 end = std::min(x + r.factor, pixels);
      for (; x < end; ++x) {
        for (int c = 0; c < ch; ++c) sum[c] += s[static_cast<std::size_t>(x) * ch + c];
      }
    }
    return;
  }
  for (png_uint_32 i = 0; i < pixels; ++i) {
    std::uint32_t* sum = sums + static_cast<std::size_t>((x0 + i * dx) / r.factor) * ch;
    for (int c = 0; c < ch; ++c) sum[c] += s[static_cast<std::size_t>(i) * ch + c];
  }
}

// Writes result row `y` as the rounded means of its sums.
template <typename T>
void write_row(const Reduction& r, const std::uint32_t* sums, png_uint_32 y) {
  const int ch = r.layout.channels;
  const png_uint_32 rows = std::min(r.factor, r.layout.height - y * r.factor);
  T* out = reinterpret_cast<T*>(r.out + static_cast<std::size_t>(y) * r.out_step);
  for (png_uint_32 bx = 0; bx < r.out_cols; ++bx) {
    const std::uint32_t count = std::min(r.factor, r.layout.width - bx * r.factor) * rows;
    for (int c = 0; c < ch; ++c) {
      const std::size_t k = static_cast<std::size_t>(bx) * ch + c;
      out[k] = static_cast<T>((sums[k] + count / 2) / count);
    }
  }
}

template <typename T>
void reduce_rows(png_structp png, const Reduction& r) {
  const std::size_t sums_per_row = static_cast<std::size_t>(r.out_cols) * r.layout.channels;
  if (!r.layout.interlaced) {
    for (png_uint_32 y = 0; y < r.layout.height; ++y) {
      png_read_row(png, r.row, nullptr);
      add_row<T>(r, r.layout.width, 0, 1, r.sums);
      if ((y + 1) % r.factor == 0 || y + 1 == r.layout.height) {
        write_row<T>(r, r.sums, y / r.factor);
        std::fill(r.sums, r.sums + sums_per_row, 0u);
      }
    }
  } else {
    // Adam7: seven passes, each a sparse grid over the whole image, read as they come.
    for (int pass = 0; pass < 7; ++pass) {
      const png_uint_32 cols = PNG_PASS_COLS(r.layout.width, pass);
      const png_uint_32 rows = PNG_PASS_ROWS(r.layout.height, pass);
      if (cols == 0 || rows == 0) continue;  // libpng skips an empty pass too
      for (png_uint_32 j = 0; j < rows; ++j) {
        png_read_row(png, r.row, nullptr);
        const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(j, pass);
        add_row<T>(r, cols, PNG_COL_FROM_PASS_COL(0, pass), 1u << PNG_PASS_COL_SHIFT(pass),
                   r.sums + (y / r.factor) * sums_per_row);
      }
    }
    for (png_uint_32 y = 0; y < r.out_rows; ++y) write_row<T>(r, r.sums + y * sums_per_row, y);
  }
  png_read_end(png, nullptr);
}

// Row phase: false on any libpng error (see read_layout on the longjmp).
bool read_rows(png_structp png, const Reduction* r) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (r->layout.sample_bytes == 2) {
    reduce_rows<std::uint16_t>(png, *r);
  } else {
    reduce_rows<std::uint8_t>(png, *r);
  }
  return true;
}

cv::Mat decode_from(Source* source, int factor) {
  if (factor < 1 || factor > MAX_PNG_REDUCTION) return {};
  PngReader reader;
  if (!reader.ok()) return {};
  png_set_read_fn(reader.png(), source, read_source);
  Layout layout;
  if (!read_layout(reader.png(), reader.info(), factor == 1, &layout)) return {};
  if (layout.width > INT_MAX || layout.height > INT_MAX) return {};
  const int type = CV_MAKETYPE(layout.sample_bytes == 2 ? CV_16U : CV_8U, layout.channels);

  if (factor == 1) {
    cv::Mat out(static_cast<int>(layout.height), static_cast<int>(layout.width), type);
    if (layout.row_bytes != out.step[0]) return {};
    if (!read_full_rows(reader.png(), layout, out.data, out.step[0])) return {};
    return out;
  }
  const auto f = static_cast<png_uint_32>(factor);
  const png_uint_32 out_cols = layout.width / f + (layout.width % f != 0);
  const png_uint_32 out_rows = layout.height / f + (layout.height % f != 0);
  cv::Mat out(static_cast<int>(out_rows), static_cast<int>(out_cols), type);
  // 16-bit words, so that a row of 16-bit samples is read as such.
  std::vector<std::uint16_t> row(layout.row_bytes / 2 + 1);
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(out_cols) * layout.channels *
                                  (layout.interlaced ? out_rows : 1));
  Reduction r;
  r.layout = layout;
  r.factor = f;
  r.row = reinterpret_cast<png_bytep>(row.data());
  r.sums = sums.data();
  r.out = out.data;
  r.out_step = out.step[0];
  r.out_cols = out_cols;
  r.out_rows = out_rows;
  if (!read_rows(reader.png(), &r)) return {};
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

cv::Mat decode_png(std::string_view png, int factor) {
  Source source;
  source.memory = png;
  return decode_from(&source, factor);
}

cv::Mat decode_png_file(const std::filesystem::path& file, int factor) {
  const std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
  if (!f) return {};
  // The buffer a read of the working copy goes through; libpng asks for a chunk at a time.
  std::setvbuf(f.get(), nullptr, _IOFBF, 8192);
  Source source;
  source.file = f.get();
  return decode_from(&source, factor);
}

std::uint64_t png_decoder_buffer_bytes(const PromisedImage& promised, std::uint64_t factor) {
  if (!promised.interlaced || factor <= 1) return 0;
  const unsigned __int128 sums = static_cast<unsigned __int128>((promised.width + factor - 1) / factor) *
                                 ((promised.height + factor - 1) / factor) * promised.channels * sizeof(std::uint32_t);
  return sums > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(sums);
}

}  // namespace vxr_core::decode
