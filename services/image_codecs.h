// The image file codecs: PNG, JPEG, GIF, TIFF and BMP between encoded bytes
// and plain pixel words. A format is one row of services/image_formats.def
// (its number, signatures, codec, MIME type and suffixes). PNG goes through libpng, JPEG through
// libjpeg-turbo, GIF through giflib (its palette quantiser is ours), TIFF
// through libtiff; BMP is read and written here. Each library is opened at
// the first decode or encode of its format (none at start-up); one that
// cannot be opened fails its format, with the reason, from then on.
//
// Nothing here touches Kiv values or the collector: the image! datatype, the
// codec objects and the clipboard wrap these calls.
//
// Pixels are 32-bit words 0xAARRGGBB (alpha 255 opaque, straight, not
// premultiplied), row-major, top row first; in memory a word's bytes are
// B, G, R, A.
//
// Decoding takes the first image of a file (GIF: frame 0 on its logical
// screen; TIFF: the first directory). Every failure is a false return with a
// short reason, the libraries' own messages kept off the standard streams,
// and everything they allocated freed. A decoder refuses, before it
// allocates pixels, a side above kImageMaxSide, more than kImageMaxPixels
// pixels, a zero side, and a picture larger than the input could hold
// (image_size_check).
//
// Encoding: PNG 8-bit RGB when every pixel is opaque, else 8-bit RGBA; JPEG
// at quality 90 without alpha; GIF89a with the exact palette when the
// colours fit (256, or 255 beside a transparent index), else a median-cut
// palette without dithering, pixels more than half transparent written as
// the transparent index; TIFF 8-bit RGBA with unassociated alpha,
// uncompressed; BMP 32 bits a pixel with the 124-byte version 5 header and an
// alpha mask, rows top-down. An image with a zero side, or whose buffer does
// not hold width x height pixels, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv {

// The formats, one row each of services/image_formats.def; the number of
// each is the image back end's encoder index.
enum class ImageFormat : uint8_t {
#define IMAGE_FORMAT(Ident, number, ...) k##Ident = number,
#include "services/image_formats.def"
#undef IMAGE_FORMAT
};

// A format's row of the table, as text the library makes its codec object
// of (library/image_codecs.cpp).
struct ImageFormatRow {
  ImageFormat format;
  const char* word;        // its key in system/codecs
  const char* name;        // "PNG"
  const char* mime;        // "image/png"
  const char* suffixes;    // "%.tif %.tiff"
  const char* signatures;  // "49492A00 4D4D002A": hexadecimal, blank-separated
};

// Every row, in the table's order (that of system/codecs and of the
// signatures' tries).
inline constexpr ImageFormatRow kImageFormatRows[] = {
#define IMAGE_FORMAT(Ident, number, word, name, mime, suffixes, signatures, ...) \
  {ImageFormat::k##Ident, word, name, mime, suffixes, signatures},
#include "services/image_formats.def"
#undef IMAGE_FORMAT
};

// The row of [format].
const ImageFormatRow& image_format_row(ImageFormat format);

// A decoded picture: width x height words 0xAARRGGBB.
struct PixelImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // width x height words 0xAARRGGBB
};

// Pixels to encode, where they lie; they must be width x height words for
// an encoder to take them. A PixelImage converts to its view.
struct PixelView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint32_t> pixels;

  PixelView() = default;
  PixelView(uint32_t w, uint32_t h, std::span<const uint32_t> p) : width(w), height(h), pixels(p) {}
  PixelView(const PixelImage& image)  // NOLINT(google-explicit-constructor): viewed where it lies
      : width(image.width), height(image.height), pixels(image.pixels) {}
};

// The encoded bytes a decoder reads, by offset: bytes in memory, or a file
// read as the decoder goes, so that a picture file is never held whole.
class ImageInput {
 public:
  // Its length in bytes (a file's, as it was when opened).
  uint64_t size() const { return size_; }
  // Copies the [n] bytes at [offset] into [into]; false when they are not all
  // there (past the end, a file that shrank or cannot be read). Never throws.
  virtual bool read(uint64_t offset, void* into, size_t n) = 0;
  // The bytes themselves when they lie in memory, else null.
  virtual const uint8_t* bytes() const { return nullptr; }

 protected:
  explicit ImageInput(uint64_t size) : size_(size) {}
  ~ImageInput() = default;
  void set_size(uint64_t size) { size_ = size; }

 private:
  uint64_t size_;
};

// The [size] bytes at [data], which must stay where they are while read.
class MemoryImageInput final : public ImageInput {
 public:
  MemoryImageInput(const uint8_t* data, size_t size) : ImageInput(size), data_(data) {}
  bool read(uint64_t offset, void* into, size_t n) override;
  const uint8_t* bytes() const override { return data_; }

 private:
  const uint8_t* data_;
};

// A regular file, open for reading while the object lives.
class FileImageInput final : public ImageInput {
 public:
  // Opens [path]; open_q is false when it cannot be opened or is no regular
  // file (a directory, a pipe, a device: no size to read by).
  explicit FileImageInput(const std::string& path);
  FileImageInput(const FileImageInput&) = delete;
  FileImageInput& operator=(const FileImageInput&) = delete;
  ~FileImageInput();
  bool open_q() const { return fd_ >= 0; }
  bool read(uint64_t offset, void* into, size_t n) override;

 private:
  static constexpr size_t kWindow = 64 * 1024;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> window_;  // kWindow bytes of the file from window_at_
  uint64_t window_at_ = 0;
  size_t window_length_ = 0;
};

// Where a decoder puts a picture. Once it knows the size and has checked it
// (image_size_check), the decoder asks for room for the pixels, once, and
// then writes every one of them: so a picture is decoded straight into the
// memory it is kept in.
class PixelSink {
 public:
  // Room for [width] x [height] words, as it comes (not filled); null, with
  // the reason in *[why], when there is none.
  virtual uint32_t* room(uint32_t width, uint32_t height, std::string* why) = 0;

 protected:
  ~PixelSink() = default;
};

constexpr uint32_t kImageMaxSide = 65535;
constexpr uint64_t kImageMaxPixels = (uint64_t(1) << 29) - 1;
// Any input may declare up to this many pixels; beyond it, at most
// kImageMaxPixelsPerByte for each byte of input: DEFLATE's greatest
// expansion (1032 to 1) at one bit a pixel, more than any ordinary file of
// these formats reaches. So a small hostile file cannot ask for gigabytes.
constexpr uint64_t kImageFreePixels = uint64_t(1) << 24;
constexpr uint64_t kImageMaxPixelsPerByte = 8 * 1032;

// The format whose signature starts the [size] bytes at [data], trying the
// rows in order (PNG 0x89 "PNG", JPEG FF D8 FF, BMP "BM", GIF "GIF87a" and
// "GIF89a", TIFF "II*\0" and "MM\0*"); none when no signature matches in
// full.
std::optional<ImageFormat> image_sniff(const uint8_t* data, size_t size);
// image_sniff of the first bytes of [in].
std::optional<ImageFormat> image_sniff(ImageInput* in);

// Decodes [in] as [format] into the room [sink] gives. False, with the
// reason in *[why], when it is not a picture of that format this decoder
// reads; then whatever room the sink gave holds nothing of worth.
bool image_decode_into(ImageFormat format, ImageInput* in, PixelSink* sink, std::string* why);

// image_decode_into a PixelImage: *[out] empty on failure. A test seam: the
// product decodes into an image! through its own sink; the tests, the fuzz
// target and the benchmark decode here.
bool image_decode(ImageFormat format, const uint8_t* data, size_t size, PixelImage* out, std::string* why);

// Encodes [image] as [format] into *[out] (replacing its content). False,
// with the reason in *[why], when the image is refused or a library fails.
bool image_encode(ImageFormat format, const PixelView& image, std::vector<uint8_t>* out, std::string* why);

// The 124-byte bitmap version 5 header the BMP encoder writes (and the
// clipboard's 32-bit bitmap block starts with) for a [width] x [height]
// image: 32 bits a pixel, bit fields with red 0x00FF0000, green 0x0000FF00,
// blue 0x000000FF and alpha 0xFF000000, height negated (rows top-down),
// image size width x height x 4, colour space "Win ", intent 4 (images),
// every other field 0. The pixel words follow it as they are in memory.
void image_bmp_v5_header(uint32_t width, uint32_t height, uint8_t out[124]);

// True when a [width] x [height] picture may be decoded from an input of
// [input_size] bytes: both sides from 1 to kImageMaxSide, at most
// kImageMaxPixels pixels, and within the input's allowance above. Else the
// reason in *[why].
bool image_size_check(uint64_t width, uint64_t height, size_t input_size, std::string* why);

}  // namespace kiv
