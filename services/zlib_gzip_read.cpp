// The zlib and gzip readers: header checks, the inflater on the bytes
// between header and trailer, then the trailer's checks.
//
// Both accept their DEFLATE data only when its final block ends inside it and
// its last byte is the one before the trailer. A stream cut anywhere leaves
// the final block unfinished or its end short of where the trailer is read
// from: the result is bad data, never a shorter output. A gzip stream may be
// several members one after the other (files joined by cat): each member's
// trailer follows its own DEFLATE data, the next member's header follows
// that, and the last trailer ends the input.
#include <cstring>
#include <initializer_list>

#include "runtime/checksums.h"
#include "services/deflate.h"
#include "services/deflate_inflate.h"
#include "services/zlib_gzip.h"

namespace kiv {

namespace {

constexpr size_t kZlibOverhead = 6;
constexpr size_t kGzipHeader = 10;
constexpr size_t kGzipTrailer = 8;
constexpr size_t kGzipOverhead = kGzipHeader + kGzipTrailer;

// No DEFLATE stream produces more than 1,032 bytes per byte of its data: a
// 258-byte match takes at least two bits.
constexpr uint64_t kDeflateLargestRatio = 1032;

enum GzipFlag : uint8_t {
  kGzipHeaderCrc = 0x02,
  kGzipExtra = 0x04,
  kGzipName = 0x08,
  kGzipComment = 0x10,
  kGzipReservedFlags = 0xE0,
};

uint32_t read_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
unsigned read_le16(const uint8_t* p) { return unsigned(p[1]) << 8 | p[0]; }

// Inflates [data] into [out] and requires the stream to fill [data] exactly.
// Returns the inflater's status, or kDeflateBadData for a stream that did
// not end where [data] does.
int inflate_exact(uint8_t* out, size_t* size, const uint8_t* data, size_t data_len) {
  InflateEnd end;
  size_t produced = *size;
  int status = deflate_inflate(out, &produced, data, data_len, &end);
  if (deflate_bad_data_q(status)) return status;
  if (!end.complete || end.consumed != data_len) return kDeflateBadData;
  *size = produced;
  return status;
}

// The offset of the DEFLATE data of the gzip member that starts at [in],
// whose [len] bytes run to the end of the input, or 0 for a bad header.
// Every optional field ends before the room of a trailer.
size_t gzip_data_offset(const uint8_t* in, size_t len) {
  if (len < kGzipOverhead || in[0] != 0x1F || in[1] != 0x8B || in[2] != 8) return 0;
  const uint8_t flags = in[3];
  if (flags & kGzipReservedFlags) return 0;
  const size_t limit = len - kGzipTrailer;
  size_t p = kGzipHeader;
  if (flags & kGzipExtra) {
    if (limit - p < 2) return 0;
    size_t extra = read_le16(in + p);
    p += 2;
    if (limit - p < extra) return 0;
    p += extra;
  }
  for (uint8_t field : {kGzipName, kGzipComment}) {
    if (!(flags & field)) continue;
    const void* zero = memchr(in + p, 0, limit - p);
    if (!zero) return 0;
    p = size_t(static_cast<const uint8_t*>(zero) - in) + 1;
  }
  if (flags & kGzipHeaderCrc) {
    if (limit - p < 2) return 0;
    if ((crc32_of(in, p) & 0xFFFF) != read_le16(in + p)) return 0;
    p += 2;
  }
  return p;
}

}  // namespace

int zlib_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len) {
  if (in_len < kZlibOverhead) return kDeflateBadData;
  const unsigned cmf = in[0];
  const unsigned flg = in[1];
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20))
    return kDeflateBadData;
  size_t produced = *size;
  int status = inflate_exact(out, &produced, in + 2, in_len - kZlibOverhead);
  if (status != kDeflateDone) {
    if (status == kDeflateTooSmall) *size = produced;
    return status;
  }
  if (adler32_of(out, produced) != read_be32(in + in_len - 4)) return kDeflateBadData;
  *size = produced;
  return kDeflateDone;
}

namespace {

// The output of a stateless read: [room] bytes at [out], which never grow.
class FixedOutput final : public InflateBuffer {
 public:
  FixedOutput(uint8_t* out, size_t room, const uint8_t* in) : in_(in) {
    bytes_ = out;
    room_ = room;
  }
  bool grow(size_t) override { return false; }
  const uint8_t* input() const override { return in_; }

 private:
  const uint8_t* in_;
};

// Each member in turn, its data after its predecessors', into [out] as far
// as it grows; from the first member it does not hold whole on, the members
// are counted, not stored. Each member's length is checked against its
// ISIZE (the length modulo 2^32) either way, its CRC when it was stored.
// No ISIZE is taken as a size: a trailer may claim anything.
int read_members(InflateBuffer* out, size_t* size, size_t in_len) {
  const uint8_t* in = out->input();
  size_t data_at = gzip_data_offset(in, in_len);
  if (data_at == 0) return kDeflateBadData;
  // No member makes more than DEFLATE's largest ratio allows of all the data.
  if (read_le32(in + in_len - 4) > kDeflateLargestRatio * (in_len - data_at - kGzipTrailer))
    return kDeflateBadData;
  size_t produced = 0;
  size_t member = 0;
  bool counting = false;
  for (;;) {
    InflateEnd end;
    size_t got = 0;
    const size_t at = member + data_at;
    const size_t data_len = in_len - at - kGzipTrailer;
    int status = counting ? deflate_inflate(out->bytes(), &got, out->input() + at, data_len, &end)
                          : deflate_inflate_into(out, produced, at, data_len, &got, &end);
    if (deflate_bad_data_q(status)) return status;
    if (!end.complete) return kDeflateBadData;
    in = out->input();
    const uint8_t* trailer = in + at + end.consumed;
    if (uint32_t(got) != read_le32(trailer + 4)) return kDeflateBadData;
    if (!counting && status == kDeflateDone && crc32_of(out->bytes() + produced, got) != read_le32(trailer))
      return kDeflateBadData;
    counting = counting || status == kDeflateTooSmall;
    produced += got;
    member = size_t(trailer - in) + kGzipTrailer;
    if (member == in_len) break;
    data_at = gzip_data_offset(in + member, in_len - member);
    if (data_at == 0) return kDeflateBadData;
  }
  *size = produced;
  return counting ? kDeflateTooSmall : kDeflateDone;
}

}  // namespace

int gzip_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len) {
  FixedOutput output(out, *size, in);
  return read_members(&output, size, in_len);
}

int gzip_decompress_into(InflateBuffer* out, size_t* size, size_t in_len) {
  return read_members(out, size, in_len);
}

uint32_t gzip_claimed_size(const uint8_t* in, size_t in_len) {
  return in_len >= kGzipOverhead ? read_le32(in + in_len - 4) : 0;
}

}  // namespace kiv
