// The encode and decode routines of the image codec objects of system/codecs
// (one object for each row of services/image_formats.def, made by a source
// the build writes: tools/make_image_codecs.cpp), and image_codecs.h: image!
// values to and from encoded bytes through the file codecs
// (services/image_codecs.h).
//
// Decoding goes straight into the pixels of the image! it makes: the decoder
// writes into a buffer of the image table's (image_buffer_new), which the
// image then takes; a file is read as the decoder goes, never whole.
// Encoding reads the image's pixels where they lie.
//
// Failures: bytes that start with no image signature decode to none; bytes
// of a known format that its decoder cannot read, and an image that cannot
// be encoded (a side of 0, a library that fails), raise access bad-media; a
// file that cannot be read, or whose bytes are no picture, raises access
// cannot-open with the file; a picture whose pixels the heap refuses raises
// internal no-memory.
#include "library/image_codecs.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/image.h"
#include "datatypes/word.h"
#include "library/routines.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "services/file_access.h"
#include "services/image_codecs.h"

namespace kiv {

namespace {

// The room of a decode: a pixel buffer the image it becomes takes.
class ImageBufferSink final : public PixelSink {
 public:
  ImageBufferSink() = default;
  ImageBufferSink(const ImageBufferSink&) = delete;
  ImageBufferSink& operator=(const ImageBufferSink&) = delete;
  ~ImageBufferSink() { image_buffer_free(pixels_); }

  uint32_t* room(uint32_t width, uint32_t height, std::string* why) override {
    image_buffer_free(pixels_);
    pixels_ = image_buffer_new(int32_t(width), int32_t(height));
    if (!pixels_) {
      refused_ = true;
      if (why) *why = "not enough memory for the pixels";
      return nullptr;
    }
    width_ = int32_t(width);
    height_ = int32_t(height);
    return pixels_;
  }

  // True when the heap refused the pixels the decoder asked for.
  bool refused() const { return refused_; }

  // MAY ALLOCATE. Pushes the image! that takes the pixels.
  Cell* push() {
    uint32_t* pixels = pixels_;
    pixels_ = nullptr;
    return image_push_taking(width_, height_, pixels);
  }

 private:
  uint32_t* pixels_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool refused_ = false;
};

}  // namespace

Cell* image_push_decoded(ImageInput* in) {
  std::optional<ImageFormat> format = image_sniff(in);
  if (!format) return nullptr;
  ImageBufferSink sink;
  std::string why;
  if (!image_decode_into(*format, in, &sink, &why)) {
    // The picture is sound, its pixels are what could not be had.
    if (sink.refused()) raise_error(kErrInternalNoMemory);
    return nullptr;
  }
  return sink.push();
}

Cell* image_push_decoded(const uint8_t* bytes, size_t size) {
  MemoryImageInput in(bytes, size);
  return image_push_decoded(&in);
}

void image_encode_value(const Cell* image, ImageFormat format, std::vector<uint8_t>* out) {
  const ImageView view = image_view(image);
  if (view.width <= 0 || view.height <= 0 || !view.pixels) raise_error(kErrAccessBadMedia);
  // The codecs allocate nothing the collector sees, and the image is rooted
  // by its caller: its pixels stay where they are.
  const PixelView pixels(uint32_t(view.width), uint32_t(view.height),
                         {view.pixels, size_t(view.width) * size_t(view.height)});
  std::string why;
  if (!image_encode(format, pixels, out, &why) || out->size() > size_t(INT32_MAX))
    raise_error(kErrAccessBadMedia);
}

namespace {

// MAY ALLOCATE, MAY RUN KIV CODE (writing a URL). The encode routine of a
// codec object: the bytes of every pixel of [img] (the head plays no part)
// in [format], written to [where] when it is a file! or url! (then the
// result), else the result as a new binary!.
Status encode_routine(const Cell* img, const Cell* where, ImageFormat format) {
  std::vector<uint8_t> encoded;
  image_encode_value(img, format, &encoded);
  Cell* bytes = binary_load_push(encoded.data(), uint32_t(encoded.size()));
  if (!where->is(kTypeFile) && !where->is(kTypeUrl)) return native_result(*bytes);
  ActionCall(kActionWrite).arg(*where).arg(*bytes).run();
  return native_result(*where);
}

// MAY ALLOCATE, MAY RUN KIV CODE (reading a URL). The decode routine of
// every image codec object: a binary! is decoded from its position by the
// format its signature names, whatever the codec (none when it has none); a
// file! is read and decoded so, and a url! read as a binary! first.
Status decode_routine(const Cell* data) {
  Cell* bytes = stack_push_value(*data);
  if (bytes->is(kTypeUrl)) bytes = stack_push_value(*ActionCall(kActionRead).arg(*data).ref("binary").run());
  if (bytes->is(kTypeFile)) {
    if (file_dir_path_q(bytes)) raise_error(kErrAccessCannotOpen, data);
    // A regular file is read as the decoder goes; anything else (a pipe,
    // /proc) whole first.
    FileImageInput file(file_to_os_path(bytes));
    Cell* image = nullptr;
    if (file.open_q()) {
      image = image_push_decoded(&file);
    } else {
      Cell* read = file_read_value(bytes, nullptr, nullptr, true, false);
      if (read->is(kTypeBinary))
        image = image_push_decoded(binary_head_ptr(read), size_t(binary_length(read)));
    }
    if (!image) raise_error(kErrAccessCannotOpen, data);
    return native_result(*image);
  }
  if (!bytes->is(kTypeBinary)) {
    Cell argument = name_word_cell("data");
    raise_expect_arg(nullptr, bytes->type(), &argument);
  }
  // Bytes that start with no image signature are not a picture at all: none,
  // so that a script tells them from a corrupt picture.
  if (!image_sniff(binary_head_ptr(bytes), size_t(binary_length(bytes)))) return native_result(kNoneCell);
  Cell* image = image_push_decoded(binary_head_ptr(bytes), size_t(binary_length(bytes)));
  if (!image) raise_error(kErrAccessBadMedia);
  return native_result(*image);
}

}  // namespace

// Each row's encode and decode routines (their lines: library/routines.def).
#define IMAGE_FORMAT(Ident, ...)                                                               \
  KIV_ROUTINE(Ident##Encode) { return encode_routine(a.img, a.where, ImageFormat::k##Ident); } \
  KIV_ROUTINE(Ident##Decode) { return decode_routine(a.data); }
#include "services/image_formats.def"
#undef IMAGE_FORMAT

}  // namespace kiv
