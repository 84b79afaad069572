// The image codecs on a generated 4096 x 4096 RGBA picture (gradients and
// noise): PNG and JPEG (quality 90) decoding and encoding, against PIL
// (bench/image_bench.py under /usr/bin/python3, timed inside its own
// process: Image.open(...).load() of the same files, save() with its
// defaults). Prints the usual benchmark table, then each Kiv median as a
// ratio of PIL's best time, and the sizes of the encodings. Then the argb
// channel of a 4096 x 4096 image! (64 MiB) read into a binary! and written
// back, against a memcpy of 64 MiB. Last, `load` of a 2048 x 2048 file of
// each format as kiv scripts, against PIL's Image.open(...).load() under
// /usr/bin/python3: timed inside each process (the best of ten loads), and
// as whole processes (wall time and peak memory, /usr/bin/time -v, the best
// of five runs). Not a timed test.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "boot/init.h"
#include "datatypes/binary.h"
#include "datatypes/image.h"
#include "median_reporter.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "services/image_codecs.h"
#include "whole_process.h"

namespace {

using kiv::ImageFormat;
using kiv::PixelImage;

// Side of the square picture used by the codec and channel benches: 4096 x 4096 pixels at 4 bytes
// each is 64 MiB, the same size BM_memcpy_64MiB copies.
constexpr uint32_t kSide = 4096;
// Side of the smaller picture that whole_process_loads encodes and has each process load.
constexpr uint32_t kLoadSide = 2048;

// Gradients in every channel, alpha included, with a little noise, over a
// [side] x [side] square.
PixelImage generated_picture(uint32_t side) {
  // The pixel count is taken in size_t, so the product is not computed in 32 bits.
  PixelImage im{side, side, std::vector<uint32_t>(size_t(side) * side)};
  // The step makes x / step run from 0 to 255 across a row: for 4096 it is 16, so x = 4095 gives
  // 255; for 2048 it is 8.
  const uint32_t step = side / 256;
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < side; y++) {
    for (uint32_t x = 0; x < side; x++) {
      // A linear congruential generator with a fixed seed, so every run produces the same picture
      // and the same encodings.
      seed = seed * 1103515245u + 12345u;
      // Bits 16 to 18 of the state, so each pixel's noise is 0 to 7.
      uint32_t noise = (seed >> 16) & 7;
      // The clamp keeps the gradient plus noise within a byte: at x = 4095 with step 16 the
      // gradient is 255, and noise 7 would make 262 without the clamp.
      uint32_t r = std::min<uint32_t>(255, x / step + noise), g = std::min<uint32_t>(255, y / step + noise);
      // Blue follows the diagonal: (4095 + 4095) / 32 is 255 at the far corner. Alpha is 128 plus
      // a value below 128, so it stays between 128 and 255.
      uint32_t b = std::min<uint32_t>(255, (x + y) / (2 * step) + noise),
               a = 128 + ((x ^ y) / (2 * step)) % 128;
      // Packed as A, R, G, B from the high byte down; pil_figures unpacks the pixels in this same
      // layout.
      im.pixels[size_t(y) * side + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return im;
}

// Built on first use and then shared by encoded, pil_figures and argb_image. Because main calls
// pil_figures first, the picture exists before any timing, unless that function cannot make its
// directory.
const PixelImage& picture() {
  static const PixelImage p = generated_picture(kSide);
  return p;
}

std::vector<uint8_t> encoded(ImageFormat f) {
  std::vector<uint8_t> out;
  std::string why;
  // On failure the reason goes to stderr and whatever image_encode left in out is returned.
  if (!kiv::image_encode(f, picture(), &out, &why))
    std::fprintf(stderr, "encoding failed: %s\n", why.c_str());
  return out;
}

// Cached, so the decode benchmarks and the files handed to PIL hold the same bytes.
const std::vector<uint8_t>& png_file() {
  static const std::vector<uint8_t> b = encoded(ImageFormat::kPng);
  return b;
}
const std::vector<uint8_t>& jpeg_file() {
  static const std::vector<uint8_t> b = encoded(ImageFormat::kJpeg);
  return b;
}

void decode(benchmark::State& state, ImageFormat f, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    // A fresh image on each iteration, so the allocation of its pixels falls inside the timed
    // decode.
    PixelImage out;
    std::string why;
    if (!kiv::image_decode(f, file.data(), file.size(), &out, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

void encode(benchmark::State& state, ImageFormat f) {
  for (auto _ : state) {
    std::vector<uint8_t> out;
    std::string why;
    // Always encodes the 4096-pixel picture; a failure marks the benchmark as skipped with the
    // codec's reason.
    if (!kiv::image_encode(f, picture(), &out, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_kiv_png_decode(benchmark::State& s) { decode(s, ImageFormat::kPng, png_file()); }
void BM_kiv_png_encode(benchmark::State& s) { encode(s, ImageFormat::kPng); }
void BM_kiv_jpeg_decode(benchmark::State& s) { decode(s, ImageFormat::kJpeg, jpeg_file()); }
void BM_kiv_jpeg_encode(benchmark::State& s) { encode(s, ImageFormat::kJpeg); }

void write_file(const std::string& path, const void* data, size_t n) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python reads it.
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

// PIL's figures: "name value" lines of bench/image_bench.py.
std::map<std::string, double> pil_figures() {
  std::map<std::string, double> figures;
  char dir_template[] = "/tmp/kiv-image-bench-XXXXXX";
  // With no directory, the map stays empty and PilReporter prints dashes for every PIL figure.
  if (!mkdtemp(dir_template)) return figures;
  std::string dir = dir_template;
  const PixelImage& p = picture();
  // The raw picture in R, G, B, A bytes, as PIL's frombytes wants.
  std::vector<uint8_t> raw(p.pixels.size() * 4);
  for (size_t i = 0; i < p.pixels.size(); i++) {
    uint32_t v = p.pixels[i];
    // The packed pixel is split back into the R, G, B, A order that the raw file needs.
    raw[4 * i] = uint8_t(v >> 16), raw[4 * i + 1] = uint8_t(v >> 8), raw[4 * i + 2] = uint8_t(v);
    raw[4 * i + 3] = uint8_t(v >> 24);
  }
  write_file(dir + "/picture.raw", raw.data(), raw.size());
  write_file(dir + "/picture.png", png_file().data(), png_file().size());
  write_file(dir + "/picture.jpg", jpeg_file().data(), jpeg_file().size());
  std::string command = std::string("/usr/bin/python3 ") + KIV_SOURCE_DIR + "/bench/image_bench.py " + dir +
                        "/picture.raw " + std::to_string(kSide) + " " + std::to_string(kSide) + " " + dir +
                        "/picture.png " + dir + "/picture.jpg 5";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char name[64];
    double value;
    while (std::fscanf(pipe, "%63s %lf", name, &value) == 2) figures[name] = value;
    pclose(pipe);
  }
  for (const char* f : {"picture.raw", "picture.png", "picture.jpg"}) std::remove((dir + "/" + f).c_str());
  // rmdir succeeds only on an empty directory, which is why the three files are removed first.
  rmdir(dir.c_str());
  return figures;
}

// The runtime, once, with an image! of the picture's size on the data stack.
kiv::Cell* argb_image() {
  using namespace kiv;
  // The runtime is started once per process, although both argb benchmarks call this function.
  static bool done = [] {
    runtime_init();
    g_collector_active = true;
    return true;
  }();
  (void)done;
  // Empties the data stack on every call, so each benchmark starts with only its own image and the
  // cell it pushes after it.
  g_stack.arguments = g_stack.top = g_stack.bottom;
  return image_push(int32_t(kSide), int32_t(kSide), picture().pixels.data());
}

void BM_kiv_argb_read(benchmark::State& s) {
  kiv::Cell* img = argb_image();
  // The output cell sits above the image and is overwritten by each read.
  kiv::Cell* out = kiv::stack_push();
  for (auto _ : s) {
    kiv::image_get_channel(img, kiv::ImageChannel::kArgb, out);
    benchmark::DoNotOptimize(kiv::binary_head_ptr(out));
  }
}

void BM_kiv_argb_write(benchmark::State& s) {
  kiv::Cell* img = argb_image();
  kiv::Cell* bytes = kiv::stack_push();
  // The bytes are read once, before timing, so the loop measures only the write back into the
  // image.
  kiv::image_get_channel(img, kiv::ImageChannel::kArgb, bytes);
  for (auto _ : s) {
    kiv::image_set_channel(img, bytes, kiv::ImageChannel::kArgb);
    benchmark::DoNotOptimize(kiv::image_view(img).pixels);
  }
}

void BM_memcpy_64MiB(benchmark::State& s) {
  const size_t n = size_t(kSide) * kSide * 4;
  std::vector<uint8_t> from(n, 1), to(n);
  for (auto _ : s) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
  }
}

// load of a kLoadSide x kLoadSide file of each format: inside each process
// and as whole processes, kiv against PIL.
void whole_process_loads() {
  char dir_template[] = "/tmp/kiv-image-load-XXXXXX";
  if (!mkdtemp(dir_template)) return;
  const std::string dir = dir_template;
  // Inside this function, picture names the 2048 x 2048 image, not the picture() of the other
  // benchmarks.
  const PixelImage picture = generated_picture(kLoadSide);
  std::printf("\nload of a %ux%u picture  %8s %8s %6s   %8s %8s %6s   %8s %8s %6s\n", kLoadSide, kLoadSide,
              "kiv ms", "PIL ms", "ratio", "kiv s", "PIL s", "ratio", "kiv MiB", "PIL MiB", "ratio");
  std::printf("%-26s %26s   %24s   %24s\n", "", "inside the process", "whole process", "peak memory");
  // Ten loads, keeping the fastest. The elapsed time is turned into seconds as minutes times 60
  // plus seconds, and the script prints milliseconds, as the PIL script does.
  const std::string kiv_inside =
      bench::write_file(dir, "inside.kiv",
                        "Kiv []\n"
                        "f: to-file system/options/args/1\n"
                        "best: 1000000\n"
                        "loop 10 [\n"
                        "  t: now/precise  img: load f  t: difference now/precise t\n"
                        "  best: min best (t/minute * 60) + t/second\n"
                        "]\n"
                        "print best * 1000\n");
  const std::string pil_inside = bench::write_file(dir, "inside.py",
                                                   "import sys, time\n"
                                                   "from PIL import Image\n"
                                                   "best = 1e9\n"
                                                   "for _ in range(10):\n"
                                                   "    t = time.perf_counter()\n"
                                                   "    with Image.open(sys.argv[1]) as im:\n"
                                                   "        im.load()\n"
                                                   "    best = min(best, time.perf_counter() - t)\n"
                                                   "print(best * 1000)\n");
  // A single load per process, for the wall-time and peak-memory columns.
  const std::string kiv_once =
      bench::write_file(dir, "once.kiv", "Kiv []\nimg: load to-file system/options/args/1\nprint img/size\n");
  const std::string pil_once = bench::write_file(dir, "once.py",
                                                 "import sys\n"
                                                 "from PIL import Image\n"
                                                 "with Image.open(sys.argv[1]) as im:\n"
                                                 "    im.load()\n"
                                                 "    print(im.size)\n");
  for (const kiv::ImageFormatRow& row : kiv::kImageFormatRows) {
    std::vector<uint8_t> bytes;
    std::string why;
    // A format the codecs cannot encode gets a line with the reason and is skipped.
    if (!kiv::image_encode(row.format, picture, &bytes, &why)) {
      std::printf("%-26s encoding failed: %s\n", row.name, why.c_str());
      continue;
    }
    // Drops the first character of row.suffixes and keeps the rest up to its first blank.
    const std::string suffix = std::string(row.suffixes).substr(1, std::string(row.suffixes).find(' ') - 1);
    const std::string file = dir + "/picture" + suffix;
    write_file(file, bytes.data(), bytes.size());
    // The inside-the-process figures take the best of three processes; the whole-process figures
    // take the best of five.
    const bench::Measure ki = bench::best_of(dir, {KIV_EXECUTABLE, kiv_inside, file}, 3);
    const bench::Measure pi = bench::best_of(dir, {"/usr/bin/python3", pil_inside, file}, 3);
    const bench::Measure kw = bench::best_of(dir, {KIV_EXECUTABLE, kiv_once, file}, 5);
    const bench::Measure pw = bench::best_of(dir, {"/usr/bin/python3", pil_once, file}, 5);
    // The inside scripts print milliseconds; atof gives 0 for output it cannot parse.
    const double kms = std::atof(ki.output.c_str()), pms = std::atof(pi.output.c_str());
    const double kmb = kw.peak_kb / 1024.0, pmb = pw.peak_kb / 1024.0;
    // "!!" marks a row where a whole-process run failed. Each ratio prints as 0 when its PIL
    // figure is not positive.
    std::printf("%-5s %9zu bytes %s  %8.1f %8.1f %6.2f   %8.3f %8.3f %6.2f   %8.1f %8.1f %6.2f\n", row.name,
                bytes.size(), kw.ok && pw.ok ? "  " : "!!", kms, pms, pms > 0 ? kms / pms : 0.0, kw.seconds,
                pw.seconds, pw.seconds > 0 ? kw.seconds / pw.seconds : 0.0, kmb, pmb,
                pmb > 0 ? kmb / pmb : 0.0);
    std::remove(file.c_str());
  }
  for (const std::string& f : {kiv_inside, pil_inside, kiv_once, pil_once}) std::remove(f.c_str());
  rmdir(dir.c_str());
}

// Adds, after the usual table, the ratios to PIL, the argb ratios to memcpy, the encoding sizes
// and the whole-process loads. It draws on medians_ and on the PIL figures it was given.
class PilReporter : public MedianReporter {
 public:
  explicit PilReporter(std::map<std::string, double> pil) : pil_(std::move(pil)) {}

  void Finalize() override {
    // The plain console table first; everything below follows it.
    ConsoleReporter::Finalize();
    std::printf("\n%-20s %10s %10s %7s %7s\n", "kiv run", "kiv ms", "PIL ms", "ratio", "target");
    for (const char* what : {"png_decode", "png_encode", "jpeg_decode", "jpeg_encode"}) {
      auto k = medians_.find(std::string("BM_kiv_") + what);
      std::string name = what;
      // Maps the benchmark suffix to PIL's key: BM_kiv_png_decode is compared with pil-png-decode.
      for (char& c : name) c = c == '_' ? '-' : c;
      auto p = pil_.find("pil-" + name);
      // A missing median or a PIL figure that is missing or not positive prints dashes, but the
      // 1.25 target is still shown.
      if (k == medians_.end() || p == pil_.end() || p->second <= 0) {
        std::printf("%-20s %10s %10s %7s %7s\n", what, "-", "-", "-", "1.25");
        continue;
      }
      std::printf("%-20s %10.1f %10.1f %7.2f %7s\n", what, k->second, p->second, k->second / p->second,
                  "1.25");
    }
    // PIL's default JPEG quality is 75; at Kiv's 90, for comparison.
    auto k = medians_.find("BM_kiv_jpeg_encode");
    auto p = pil_.find("pil-jpeg90-encode");
    if (k != medians_.end() && p != pil_.end() && p->second > 0) {
      std::printf("%-20s %10.1f %10.1f %7.2f %7s  (PIL at quality 90 too)\n", "jpeg_encode", k->second,
                  p->second, k->second / p->second, "-");
    }
    auto copy = medians_.find("BM_memcpy_64MiB");
    for (const char* what : {"BM_kiv_argb_read", "BM_kiv_argb_write"}) {
      auto m = medians_.find(what);
      if (m != medians_.end() && copy != medians_.end() && copy->second > 0)
        std::printf("%-20s %10.1f %10.1f %7.2f  (against a memcpy of 64 MiB)\n", what + 7, m->second,
                    copy->second, m->second / copy->second);
    }
    std::printf(
        "\nsizes of a %ux%u picture: kiv PNG %zu bytes, PIL PNG %.0f; kiv JPEG (quality 90) %zu, "
        "PIL JPEG %.0f (at quality 90: %.0f)\n",
        kSide, kSide, png_file().size(), pil_["pil-png-bytes"], jpeg_file().size(), pil_["pil-jpeg-bytes"],
        pil_["pil-jpeg90-bytes"]);
    // Runs last, after every timed benchmark has finished, so its child processes do not overlap
    // the timings.
    whole_process_loads();
  }

 private:
  std::map<std::string, double> pil_;
};

}  // namespace

int main(int argc, char** argv) {
  // PIL runs before any benchmark is registered or run. This also builds the picture and both
  // encodings ahead of the timed loops.
  std::map<std::string, double> pil = pil_figures();
  register_benchmarks({{"BM_kiv_png_decode", BM_kiv_png_decode},
                       {"BM_kiv_png_encode", BM_kiv_png_encode},
                       {"BM_kiv_jpeg_decode", BM_kiv_jpeg_decode},
                       {"BM_kiv_jpeg_encode", BM_kiv_jpeg_encode},
                       {"BM_kiv_argb_read", BM_kiv_argb_read},
                       {"BM_kiv_argb_write", BM_kiv_argb_write},
                       {"BM_memcpy_64MiB", BM_memcpy_64MiB}});
  PilReporter reporter(std::move(pil));
  return run_benchmarks(argc, argv, reporter);
}
