// The zlib (RFC 1950) and gzip (RFC 1952) wrappers around raw DEFLATE
// streams (services/deflate.h). Each takes (output, size in/out, input,
// input length) and returns a DeflateStatus: kDeflateDone with the bytes
// written or produced in [*size]; kDeflateTooSmall with the size needed;
// kDeflateBadData for a bad header or checksum (for the writers: no room even
// for the header, [*size] then holding the input length plus the overhead);
// or the inflater's statuses 3 to 5 passed through. No wrapper retries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

class InflateBuffer;

// zlib: 78 01, the stream, the Adler-32 of the data, most significant first.
int zlib_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len);
int zlib_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len);

// gzip: a 10-byte header, the stream, the CRC-32 and the length of the data
// (of any data: a gzip stream given is wrapped again). The reader takes one
// member or several in a row and gives their data joined. The size it
// reports when the output is too small is what the members make, counted by
// inflating them: a trailer's ISIZE is checked, never taken as the size.
int gzip_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len);
int gzip_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len);

// The gzip reader into an output that grows as the members fill it
// (services/deflate_inflate.h), the [in_len] bytes of input its own:
// statuses and [*size] as gzip_decompress's. From the first member the
// output will not grow to hold on, the members are counted, not stored.
int gzip_decompress_into(InflateBuffer* out, size_t* size, size_t in_len);
// The ISIZE of the trailer that ends the [in_len] bytes at [in] (0 for too
// few): the whole size of a stream of one member, as most are, when the
// trailer is true. A guess to size an output by, which reading checks.
uint32_t gzip_claimed_size(const uint8_t* in, size_t in_len);

}  // namespace kiv
