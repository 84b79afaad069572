// compress and decompress. The codecs read a binary!'s bytes where they lie:
// nothing the collector runs between reading its address and the codec's end
// (the codecs allocate no series), and the address is read again after every
// allocation. A string! is given to them as UTF-8 held here.
//
// Output. compress writes into a scratch block sized by a bound the stored
// encoding never exceeds, whose pages the OS commits only as the stream
// reaches them, and copies the stream into a binary! of its exact size.
// decompress knows its output's size before it inflates (from /size, or from
// a first call with no room, which reports it) and inflates straight into
// the binary! it returns. So neither holds a second copy of its input nor a
// full-size output it does not fill.
//
// Sizes. compress retries once with the size the codec reports. decompress
// of a raw or zlib stream calls again with the size the codec reports: its
// exact size, counted by inflating without storing. A gzip stream is
// inflated into a binary! that grows as the members fill it (GrowingBinary):
// its room follows what the data makes, never what a trailer claims. The
// first room is no more than the input's size and 64 KiB besides; the last
// trailer's ISIZE (the whole size of a stream of one member, as most are)
// caps the growths, so a true one is reached in a step or two and filled
// exactly in one pass. What passes the claim is counted, not stored: a false
// claim is then bad data, a stream of several members has its exact size,
// and is inflated again into that.
// decompress refuses a size no stream of the input's length can produce
// (DEFLATE's largest ratio is 1,032 to 1) or no binary! can hold before
// anything is allocated.
#include "services/compression.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/integer.h"
#include "datatypes/runtime_words.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/natives.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "services/deflate.h"
#include "services/deflate_inflate.h"
#include "services/zlib_gzip.h"

namespace kiv {

namespace {

using Codec = int (*)(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len);

struct Method {
  RuntimeSymbol symbol;
  Codec compress;
  Codec decompress;
  size_t overhead;  // header and trailer bytes around the raw stream
};

constexpr Method kMethods[] = {
    {kSymZlib, zlib_compress, zlib_decompress, 6},
    {kSymDeflate, deflate_compress, deflate_decompress, 0},
    {kSymGzip, gzip_compress, gzip_decompress, 18},
};

// The method [word] names; script invalid-arg with the word for another.
const Method& method_of(const Cell* word) {
  for (const Method& m : kMethods)
    if (runtime_symbol_q(word_symbol(word), m.symbol)) return m;
  raise_error(kErrScriptInvalidArg, word);
}

// The bytes of [data] from its index: a binary!'s own bytes, or a string's
// UTF-8 held here. [data] must stay rooted while the input is used.
class Input {
 public:
  explicit Input(const Cell* data) : data_(data) {
    if (data->is(kTypeBinary)) {
      Cell copy = *data;
      size_ = size_t(binary_length(&copy));
    } else {
      utf8_ = string_to_output_bytes(data);
      size_ = utf8_.size();
    }
  }
  // Short-lived: valid until the next allocation.
  const uint8_t* bytes() const {
    return data_->is(kTypeBinary) ? binary_head_ptr(data_) : reinterpret_cast<const uint8_t*>(utf8_.data());
  }
  size_t size() const { return size_; }

 private:
  const Cell* data_;
  std::string utf8_;
  size_t size_ = 0;
};

// A failed compression or bad data, named by its method word.
[[noreturn]] void raise_invalid_data(const Cell* method) { raise_error(kErrScriptInvalidData, method); }

// The largest output a stream of [in_len] bytes can inflate to, and no more
// than a binary! holds.
size_t inflate_bound(size_t in_len) {
  const uint64_t bound = uint64_t(in_len) * 1032 + 64;
  return size_t(std::min<uint64_t>(bound, kMaxCapacity));
}

// The first room of a gzip stream's output beyond the input's own size, and
// the least a growth adds.
constexpr size_t kGrowthMin = size_t(64) << 10;

// The binary! a gzip stream is inflated into, on the data stack, growing as
// the stream fills it: eightfold, or to what the stream needs when that is
// more, so to at most eight times what the stream has made; never past
// [claim] (at most the bound of what the input can make). So few steps
// reach a true claim: each may collect, which may move the input too, and
// moves the bytes made so far, which the system may make slow to reach again.
class GrowingBinary final : public InflateBuffer {
 public:
  GrowingBinary(Node node, const Input& in, size_t claim) : node_(node), in_(in), claim_(claim) {
    take_room();
  }
  bool grow(size_t need) override {
    if (need > claim_) return false;
    grow_to(std::min(std::max({need, 8 * room_, kGrowthMin}), claim_));
    return true;
  }
  // MAY ALLOCATE. Room for [size] bytes, the bytes written kept.
  void grow_to(size_t size) {
    series_expand(node_, int64_t(size));
    take_room();
  }
  const uint8_t* input() const override { return in_.bytes(); }

 private:
  void take_room() {
    SeriesBuffer* b = series_buffer(node_);
    bytes_ = b->head_ptr();
    room_ = b->capacity - b->head;
  }
  Node node_;
  const Input& in_;
  size_t claim_;
};

// MAY ALLOCATE. The binary! of [node], rooted, holding its first [length]
// bytes; with [copy], a copy of its own length instead (the room of a /size
// larger than the data is not kept).
Cell decompressed(Node node, size_t length, bool copy) {
  SeriesBuffer* ob = series_buffer(node);
  ob->tail = ob->head + uint32_t(length);
  return binary_cell(copy ? series_copy_part(node, 0, uint32_t(length)) : node);
}

struct HeapFree {
  void operator()(uint8_t* block) const { heap_free(block); }
};
using Scratch = std::unique_ptr<uint8_t, HeapFree>;

// A scratch block of [size] bytes, left as the heap gives it (its pages
// untouched until written); internal no-memory when there is none.
Scratch scratch(size_t size) {
  auto* block = static_cast<uint8_t*>(heap_try_alloc(std::max<size_t>(size, 1)));
  if (!block) raise_error(kErrInternalNoMemory);
  return Scratch(block);
}

}  // namespace

KIV_NATIVE(Compress) {
  const Method& m = method_of(a.method);
  const Input in(a.data);
  // Stored pieces cost 5 bytes per 65,535 and one padding byte; fixed and
  // dynamic blocks are written only when smaller.
  size_t size = in.size() + 5 * (in.size() / 65535 + 1) + 1 + m.overhead;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (size > kMaxCapacity) raise_invalid_data(a.method);
    Scratch out = scratch(size);
    int status = m.compress(out.get(), &size, in.bytes(), in.size());
    if (status == kDeflateDone) return native_result(*binary_load_push(out.get(), uint32_t(size)));
    if (status != kDeflateTooSmall) break;
  }
  raise_invalid_data(a.method);
}

KIV_NATIVE(Decompress) {
  const Method& m = method_of(a.method);
  const Input in(a.data);
  const size_t bound = inflate_bound(in.size());
  const bool gzip = m.symbol == kSymGzip;
  const size_t claim = gzip ? gzip_claimed_size(in.bytes(), in.size()) : 0;
  // A last member's claim past the bound is false, or the data makes more
  // than a binary! holds: bad data either way.
  if (claim > bound) raise_invalid_data(a.method);
  size_t size = 0;
  if (a.size) {
    int32_t wanted = integer_get(a.size);
    if (wanted < 0) raise_error(kErrScriptInvalidArg, a.size);
    size = std::min(size_t(wanted), bound);
  } else if (gzip) {
    size = std::min(claim, in.size() + kGrowthMin);
  } else {
    // A first call without room reports the size the stream produces.
    uint8_t none = 0;
    int status = m.decompress(&none, &size, in.bytes(), in.size());
    if (status == kDeflateDone) return native_result(*binary_load_push(nullptr, 0));
    if (status != kDeflateTooSmall) raise_invalid_data(a.method);
  }
  if (gzip) {
    StackSave save;
    const Node node = binary_make_at(stack_push(), uint32_t(size))->node();
    GrowingBinary out(node, in, std::max(claim, size));
    size_t got = 0;
    int status = gzip_decompress_into(&out, &got, in.size());
    // What the output would not grow to hold was counted: the stream is
    // inflated again into that much.
    if (status == kDeflateTooSmall && got <= bound) {
      out.grow_to(got);
      status = gzip_decompress_into(&out, &got, in.size());
    }
    if (status != kDeflateDone) raise_invalid_data(a.method);
    Cell result = decompressed(node, got, got < size);
    save.restore();
    return native_result(result);
  }
  for (int attempt = 0; attempt < 3; attempt++) {
    if (size > bound) raise_invalid_data(a.method);
    StackSave save;
    Cell* out = binary_make_at(stack_push(), uint32_t(size));
    // Nothing allocates from here on: the input's and the output's bytes stay where they are.
    SeriesBuffer* ob = series_buffer(out->node());
    size_t got = size;
    uint8_t none = 0;
    int status = m.decompress(size ? ob->head_ptr() : &none, &got, in.bytes(), in.size());
    if (status == kDeflateDone) {
      Cell result = decompressed(out->node(), got, got < size);
      save.restore();
      return native_result(result);
    }
    if (status != kDeflateTooSmall) break;
    size = got;
  }
  raise_invalid_data(a.method);
}

void compression_init() {
  KIV_INSTALL(Compress);
  KIV_INSTALL(Decompress);
}

}  // namespace kiv
