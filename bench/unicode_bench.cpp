// UTF-8 decoding into a string! buffer and encoding from it, against a plain
// C++ loop doing the same conversion (decode into std::u32string, encode from
// it), on one 50 MB multilingual text (multilingual_text.h): ASCII prose with Latin-1,
// CJK and emoji words mixed in. The text widens the string to 4-byte units.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/init.h"
#include "datatypes/string.h"
#include "multilingual_text.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace {

// 50u << 20 is 50 × 1,048,576 = 52,428,800 bytes of UTF-8 input.
constexpr size_t kTextBytes = 50u << 20;

const std::string& multilingual_text() {
  // A function-local static, built on the first call and shared by all four benchmarks; each
  // benchmark calls this before its timed loop, so building the text is never timed.
  static const std::string text = bench::make_multilingual_text(kTextBytes);
  return text;
}

// ---------------------------------------------------------------- plain C++

std::u32string plain_decode(const std::string& in) {
  std::u32string out;
  // Every code point takes at least one byte, so the decoded length never exceeds the byte count
  // and this reserve avoids any reallocation.
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* end = p + in.size();
  while (p < end) {
    unsigned char b = *p;
    char32_t cp;
    int n;
    // The lead byte's high bits give the sequence length and its payload bits; for example, 0xE4
    // matches 0xE0 under mask 0xF0, giving n = 3 and cp = 0x04.
    if (b < 0x80)
      cp = b, n = 1;
    else if ((b & 0xE0) == 0xC0)
      cp = b & 0x1F, n = 2;
    else if ((b & 0xF0) == 0xE0)
      cp = b & 0x0F, n = 3;
    else if ((b & 0xF8) == 0xF0)
      cp = b & 0x07, n = 4;
    else
      throw std::runtime_error("invalid UTF-8");
    // Checked before the loop reads p[1] to p[n-1], so a sequence cut off by the end of the input
    // never reads past the buffer.
    if (end - p < n) throw std::runtime_error("truncated UTF-8");
    for (int k = 1; k < n; k++) {
      if ((p[k] & 0xC0) != 0x80) throw std::runtime_error("invalid UTF-8");
      // Each continuation byte adds six bits; for E4 B8 AD the value goes 0x04, then 0x138, then
      // 0x4E2D.
      cp = cp << 6 | (p[k] & 0x3F);
    }
    out.push_back(cp);
    p += n;
  }
  return out;
}

std::string plain_encode(const std::u32string& in) {
  std::string out;
  // Four bytes is the longest form the branches below emit, so this reserve covers the worst case.
  out.reserve(in.size() * 4);
  for (char32_t cp : in) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // For 0x4E2D this writes 0xE4, 0xB8 and 0xAD, which is the same sequence plain_decode read.
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

void BM_PlainDecode(benchmark::State& state) {
  const std::string& text = multilingual_text();
  for (auto _ : state) {
    std::u32string s = plain_decode(text);
    // Keeps the decoded buffer observable so the compiler cannot drop the decode as unused.
    benchmark::DoNotOptimize(s.data());
  }
  // Counted in UTF-8 input bytes, so all four benchmarks report throughput over the same
  // 52,428,800 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_PlainEncode(benchmark::State& state) {
  const std::string& text = multilingual_text();
  // Decoded once, outside the loop, so only the encoding is timed.
  std::u32string decoded = plain_decode(text);
  for (auto _ : state) {
    std::string s = plain_encode(decoded);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// ---------------------------------------------------------------- Kiv

void BM_KivDecode(benchmark::State& state) {
  // runtime_init returns at once after its first call, so each Kiv benchmark can call it safely.
  kiv::runtime_init();
  const std::string& text = multilingual_text();
  for (auto _ : state) {
    kiv::Node n = kiv::load_utf8_new(text.data(), uint32_t(text.size()));
    benchmark::DoNotOptimize(kiv::series_buffer(n)->tail);
    // The collection runs untimed; the result is not rooted, so the collection reclaims it and
    // memory does not grow by one string per iteration.
    state.PauseTiming();
    kiv::gc_collect();  // the unrooted result goes
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_KivEncode(benchmark::State& state) {
  kiv::runtime_init();
  const std::string& text = multilingual_text();
  kiv::StackSave save;
  kiv::Cell* s = kiv::stack_push_value(kiv::make_cell(kiv::kTypeString));
  *s = kiv::series_cell(kiv::kTypeString, kiv::load_utf8_new(text.data(), uint32_t(text.size())));
  // A unit of 4 confirms that the emoji widened the string, so the timed loop measures the 4-byte
  // path.
  if (kiv::string_unit(s) != 4) state.SkipWithError("the text should widen to 4-byte units");
  std::vector<uint8_t> out(text.size() + 1);
  // A single untimed round trip checks that re-encoding reproduces the input byte for byte before
  // any timing starts.
  uint32_t length = kiv::to_utf8_into(s, out.data(), -1, true);
  if (length != text.size() || std::memcmp(out.data(), text.data(), text.size()) != 0)
    state.SkipWithError("round trip differs");
  // Every iteration writes into the same preallocated buffer, so no allocation is timed.
  for (auto _ : state) benchmark::DoNotOptimize(kiv::to_utf8_into(s, out.data(), -1, true));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Each benchmark runs exactly 10 iterations and reports in milliseconds.
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_KivDecode)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainEncode)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_KivEncode)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
