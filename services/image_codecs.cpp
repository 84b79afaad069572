// The formats table read as C++ (signatures, and the dispatch to the
// format units), the size checks every decoder makes before it asks for
// room, and the opening of the codecs' libraries at first use.
#include "services/image_codecs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "platform/files.h"
#include "runtime/hex.h"
#include "services/image_format_codecs.h"

namespace kiv {

namespace {

// A format's codec, as its row names it.
struct ImageCodec {
  // Filled from the decoder column of each row in image_formats.def; the entry's index is the
  // row's index in kImageFormatRows.
  bool (*decode)(ImageInput* in, DecodeTarget* out, std::string* why);
  bool (*encode)(const PixelView& image, std::vector<uint8_t>* out, std::string* why);
};

// The codecs by row, in the order of kImageFormatRows.
constexpr ImageCodec kImageCodecs[] = {
#define IMAGE_FORMAT(Ident, number, word, name, mime, suffixes, signatures, decoder, encoder, ...) \
  {decoder, encoder},
#include "services/image_formats.def"
#undef IMAGE_FORMAT
};
// image_decode_into and image_encode pick a codec by row index, so both tables must have the same
// number of rows.
static_assert(std::size(kImageCodecs) == std::size(kImageFormatRows));

// The index of [format]'s row; the row count for a number no row has.
size_t row_index(ImageFormat format) {
  // Linear search; an unknown format stops at the row count, which callers test for or replace
  // with row 0.
  size_t i = 0;
  while (i < std::size(kImageFormatRows) && kImageFormatRows[i].format != format) i++;
  return i;
}

// True when the [size] bytes at [data] start with one of the [signatures]
// (hexadecimal, blank-separated).
bool starts_with_any(const uint8_t* data, size_t size, const char* signatures) {
  // Each blank-separated token is one signature, two hex digits a byte; n counts its bytes, and a
  // byte beyond [size] makes it fail.
  for (const char* s = signatures; *s;) {
    while (*s == ' ') s++;
    size_t n = 0;
    bool match = true;
    // Reading continues after a mismatch so that s reaches the end of the token before the next
    // one starts.
    for (; s[0] && s[0] != ' '; s += 2, n++)
      match = match && n < size && data[n] == uint8_t(hex_digit_value(s[0]) << 4 | hex_digit_value(s[1]));
    // n > 0 keeps a trailing or doubled blank, which yields an empty token, from matching every
    // input.
    if (match && n > 0) return true;
  }
  return false;
}

// The sink of image_decode: the room is the PixelImage's vector.
class VectorSink final : public PixelSink {
 public:
  explicit VectorSink(PixelImage* out) : out_(out) {}
  uint32_t* room(uint32_t width, uint32_t height, std::string* why) override {
    try {
      // The product is taken in size_t so that two uint32_t sides cannot wrap; if resize throws,
      // the image is left empty and null is returned.
      out_->pixels.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
      out_->pixels = {};
      image_fail(why, "not enough memory for the pixels");
      return nullptr;
    }
    // The size is recorded only once the room exists.
    out_->width = width;
    out_->height = height;
    return out_->pixels.data();
  }

 private:
  PixelImage* out_;
};

}  // namespace

const ImageFormatRow& image_format_row(ImageFormat format) {
  const size_t i = row_index(format);
  // A format that no row has falls back to row 0 rather than reading past the table.
  return kImageFormatRows[i < std::size(kImageFormatRows) ? i : 0];
}

std::optional<ImageFormat> image_sniff(const uint8_t* data, size_t size) {
  // The first row in table order whose signature matches wins.
  for (const ImageFormatRow& row : kImageFormatRows)
    if (starts_with_any(data, size, row.signatures)) return row.format;
  return std::nullopt;
}

std::optional<ImageFormat> image_sniff(ImageInput* in) {
  // Longer than any signature.
  uint8_t head[16];
  // An input shorter than 16 bytes is read whole and compared as it is.
  const size_t n = size_t(std::min<uint64_t>(sizeof head, in->size()));
  if (!in->read(0, head, n)) return std::nullopt;
  return image_sniff(head, n);
}

bool MemoryImageInput::read(uint64_t offset, void* into, size_t n) {
  // The bounds are compared against size() - offset, not offset + n, so a huge offset cannot wrap
  // the sum.
  if (offset > size() || n > size() - offset) return false;
  if (n) std::memcpy(into, data_ + offset, n);
  return true;
}

// The size stays 0 until the open succeeds, so every read of a failed input returns false.
FileImageInput::FileImageInput(const std::string& path) : ImageInput(0) {
  int64_t size = -1;
  fd_ = os_open_for_read(path, &size);
  // A negative size means the path opened but has no size to read by, so it is treated as not
  // opened.
  if (fd_ >= 0 && size < 0) {
    os_close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) set_size(uint64_t(size));
}

FileImageInput::~FileImageInput() {
  if (fd_ >= 0) os_close(fd_);
}

bool FileImageInput::read(uint64_t offset, void* into, size_t n) {
  if (fd_ < 0 || offset > size() || n > size() - offset) return false;
  if (n == 0) return true;
  auto* out = static_cast<uint8_t*>(into);
  size_t got = 0;
  // Decoders read a few bytes at a time as often as whole blocks: the small
  // reads come from a window of the file read ahead.
  if (n >= kWindow) return os_read_at(fd_, int64_t(offset), out, n, &got) && got == n;
  // The window is refilled when any part of the range lies outside it.
  if (offset < window_at_ || offset + n > window_at_ + window_length_) {
    if (!window_) window_.reset(new (std::nothrow) uint8_t[kWindow]);
    // If the window cannot be allocated, the read goes straight to the file.
    if (!window_) return os_read_at(fd_, int64_t(offset), out, n, &got) && got == n;
    window_at_ = offset;
    // The window is emptied before refilling, so a failed read leaves no stale bytes behind.
    window_length_ = 0;
    // For example, with a size of 100000 and an offset of 90000, only 10000 bytes are wanted.
    const size_t want = size_t(std::min<uint64_t>(kWindow, size() - offset));
    if (!os_read_at(fd_, int64_t(offset), window_.get(), want, &got)) return false;
    window_length_ = got;
    // Fewer bytes than asked for means the file shrank after it was opened.
    if (got < n) return false;
  }
  std::memcpy(out, window_.get() + (offset - window_at_), n);
  return true;
}

bool image_size_check(uint64_t width, uint64_t height, size_t input_size, std::string* why) {
  if (width == 0 || height == 0) return image_fail(why, "the picture has no pixels");
  if (width > kImageMaxSide || height > kImageMaxSide) return image_fail(why, "a side is above 65535");
  // Both sides are at most 65535 here, so the product cannot overflow.
  uint64_t pixels = width * height;
  if (pixels > kImageMaxPixels) return image_fail(why, "more than 2^29 - 1 pixels");
  // For example, 5000 x 5000 is 25,000,000 pixels, above 2^24; divided by 8256 that gives 3028, so
  // an input under 3028 bytes is refused.
  if (pixels > kImageFreePixels && pixels / kImageMaxPixelsPerByte > input_size) {
    return image_fail(why, "the picture is larger than its data could hold");
  }
  return true;
}

bool image_allocate(DecodeTarget* out, uint32_t width, uint32_t height, std::string* why) {
  uint32_t* room = out->sink->room(width, height, why);
  if (!room) return false;
  out->width = width;
  out->height = height;
  out->pixels = std::span<uint32_t>(room, size_t(width) * height);
  return true;
}

bool image_allocate_filled(DecodeTarget* out, uint32_t width, uint32_t height, uint32_t fill,
                           std::string* why) {
  if (!image_allocate(out, width, height, why)) return false;
  std::fill(out->pixels.begin(), out->pixels.end(), fill);
  return true;
}

bool image_library_ready(ImageLibrary* library, std::string* why) {
  if (!library->tried) {
    // Set before the attempt, so a library is opened once at most and a failure is remembered.
    library->tried = true;
    void* handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = dlerror();
      std::snprintf(library->why, sizeof library->why, "%s: cannot load %s", library->format,
                    error ? error : library->soname);
    } else if (const char* missing = library->load(handle)) {
      std::snprintf(library->why, sizeof library->why, "%s: %s has no function %s", library->format,
                    library->soname, missing);
      // A library missing a function is closed again and stays not ready.
      dlclose(handle);
    } else {
      library->ready = true;
    }
  }
  // Every later call repeats the stored reason.
  return library->ready || image_fail(why, library->why);
}

void* image_library_symbol(void* handle, const char* name) { return dlsym(handle, name); }

bool image_decode_into(ImageFormat format, ImageInput* in, PixelSink* sink, std::string* why) {
  const size_t i = row_index(format);
  if (i == std::size(kImageFormatRows)) return image_fail(why, "unknown image format");
  DecodeTarget target;
  target.sink = sink;
  try {
    // A codec that throws bad_alloc becomes an ordinary failure.
    return kImageCodecs[i].decode(in, &target, why);
  } catch (const std::bad_alloc&) {
    return image_fail(why, "not enough memory to decode");
  }
}

bool image_decode(ImageFormat format, const uint8_t* data, size_t size, PixelImage* out, std::string* why) {
  *out = PixelImage{};
  VectorSink sink(out);
  MemoryImageInput in(data, size);
  const bool ok = image_decode_into(format, &in, &sink, why);
  // On failure, *out is cleared of any room the sink gave.
  if (!ok) *out = PixelImage{};
  return ok;
}

bool image_encode(ImageFormat format, const PixelView& image, std::vector<uint8_t>* out, std::string* why) {
  out->clear();
  const size_t i = row_index(format);
  if (i == std::size(kImageFormatRows)) return image_fail(why, "unknown image format");
  if (image.width == 0 || image.height == 0) return image_fail(why, "the image has no pixels");
  if (image.width > kImageMaxSide || image.height > kImageMaxSide) {
    return image_fail(why, "a side is above 65535");
  }
  // size_t keeps the width x height product from wrapping.
  if (image.pixels.size() != size_t(image.width) * image.height) {
    return image_fail(why, "the pixel buffer does not match the size");
  }
  bool ok = false;
  try {
    ok = kImageCodecs[i].encode(image, out, why);
  } catch (const std::bad_alloc&) {
    ok = image_fail(why, "not enough memory for the encoding");
  }
  // On failure, partial output is discarded.
  if (!ok) out->clear();
  return ok;
}

}  // namespace kiv
