// CRC-32 by folding 64-byte blocks with carry-less multiplies where the
// processor has them and slicing eight bytes at a time for the rest,
// Adler-32 in blocks that cannot overflow, the internet checksum in a 64-bit
// accumulator.
#include "runtime/checksums.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kiv {

namespace {

// kCrcTables[0] is the byte-at-a-time table; kCrcTables[k][i] is the CRC
// contribution of byte i followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (size_t k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrcTables = make_crc_tables();

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kAdlerBase = 65521;
// The most bytes whose sums cannot overflow 32 bits from reduced s1 and s2.
constexpr size_t kAdlerBlock = 5552;

#if defined(__x86_64__)
constexpr size_t kFoldBytes = 64;

// [x] carried forward by the distance [k] stands for (its halves are
// x^(d+32) and x^(d-32) mod P, d that distance in bits) and added to [next].
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

// The CRC register [c] (not complemented) after the [n] bytes at [p], n a
// multiple of 16 and at least 64: four 128-bit lanes are folded forward by
// carry-less multiplies with x^k mod P for the reflected polynomial, then
// folded into one, cut to 64 and to 32 bits, and reduced by Barrett's method.
[[gnu::target("pclmul,sse4.1")]] uint32_t crc32_fold(uint32_t c, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // x^(4*128+32), x^(4*128-32)
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);  // x^(128+32), x^(128-32)
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);               // x^64
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // mu, P
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(c)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += kFoldBytes;
  n -= kFoldBytes;
  for (; n >= kFoldBytes; p += kFoldBytes, n -= kFoldBytes) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load(p));
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

const bool kCanFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
  const auto& t = kCrcTables;
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (n >= kFoldBytes && kCanFold) {
    const size_t whole = n & ~size_t(15);
    c = crc32_fold(c, data, whole);
    data += whole;
    n -= whole;
  }
#endif
  while (n >= 8) {
    uint32_t lo = load_le32(data) ^ c;
    uint32_t hi = load_le32(data + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    data += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t n) {
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  while (n > 0) {
    size_t block = n < kAdlerBlock ? n : kAdlerBlock;
    n -= block;
    while (block >= 16) {
      for (int i = 0; i < 16; i++) {
        s1 += data[i];
        s2 += s1;
      }
      data += 16;
      block -= 16;
    }
    while (block--) {
      s1 += *data++;
      s2 += s1;
    }
    s1 %= kAdlerBase;
    s2 %= kAdlerBase;
  }
  return s1 | s2 << 16;
}

uint64_t internet_sum_update(uint64_t sum, const uint8_t* data, size_t n) {
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
  if (i < n) sum += uint32_t(data[i]) << 8;
  return sum;
}

uint16_t internet_checksum_end(uint64_t sum) {
  while (sum >> 16) sum = (sum >> 16) + (sum & 0xFFFF);
  return uint16_t(~sum & 0xFFFF);
}

}  // namespace kiv
