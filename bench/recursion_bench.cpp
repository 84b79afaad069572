// Recursion at depth: the time of one call and the memory of one level,
// kiv against Debian's /usr/bin/python3 (its recursion limit raised), each
// program run as a whole process, best of three:
//   plain    f: func [n] [either n = 0 [0] [1 + f n - 1]], which the
//            optimiser calls without frames;
//   framed   the same with a store into a global word at each level, so
//            every call takes a frame the ordinary way.
// Each is timed inside its process (start-up left out) for 2,000,000 calls
// made as recursions 1,000, 5,000 and 100,000 deep: the time per call at
// each depth, its growth from depth 1,000, and the ratio to python3. Then
// the memory of a level: the peak resident set of one recursion 100,000
// deep less that of a run that recurses not at all, over 100,000. The kiv
// run is the build's, or the one named by the first argument (a binary
// kept from before a change, for a comparison in the same run). Not a
// timed test.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "whole_process.h"

namespace {

using bench::best_of;
using bench::Measure;
using bench::write_file;

// Each program takes the depth and the rounds (recursions of that depth)
// as its two arguments, recurses a little first (so kiv has compiled the
// body), and prints the sum of the results and the seconds the rounds took.
const char* const kKivPlain = R"(Kiv []
depth: to integer! first system/options/args
rounds: to integer! second system/options/args
f: func [n] [either n = 0 [0] [1 + f n - 1]]
loop 3 [f 10]
t: now/precise
s: 0
loop rounds [s: s + f depth]
print [s to float! difference now/precise t]
)";

const char* const kPyPlain = R"(import sys, time
sys.setrecursionlimit(1000000)
depth, rounds = int(sys.argv[1]), int(sys.argv[2])
def f(n):
    return 0 if n == 0 else 1 + f(n - 1)
for _ in range(3):
    f(10)
t = time.perf_counter()
s = 0
for _ in range(rounds):
    s += f(depth)
print(s, time.perf_counter() - t)
)";

const char* const kKivFramed = R"(Kiv []
depth: to integer! first system/options/args
rounds: to integer! second system/options/args
calls: 0
f: func [n] [either n = 0 [0] [calls: calls + 1 1 + f n - 1]]
loop 3 [f 10]
t: now/precise
s: 0
loop rounds [s: s + f depth]
print [s to float! difference now/precise t]
)";

const char* const kPyFramed = R"(import sys, time
sys.setrecursionlimit(1000000)
depth, rounds = int(sys.argv[1]), int(sys.argv[2])
calls = 0
def f(n):
    global calls
    if n == 0:
        return 0
    calls += 1
    return 1 + f(n - 1)
for _ in range(3):
    f(10)
t = time.perf_counter()
s = 0
for _ in range(rounds):
    s += f(depth)
print(s, time.perf_counter() - t)
)";

constexpr long kCalls = 2000000;
constexpr long kDepths[] = {1000, 5000, 100000};
constexpr long kMemoryDepth = 100000;

// Nanoseconds per call of the best of [runs] runs of [program] at [depth],
// or -1 when a run failed or printed something unexpected.
double ns_per_call(const std::string& dir, const std::vector<std::string>& program, long depth, int runs) {
  std::vector<std::string> argv = program;
  argv.push_back(std::to_string(depth));
  argv.push_back(std::to_string(kCalls / depth));
  double best = -1;
  for (int i = 0; i < runs; i++) {
    Measure m = bench::measure_once(dir, argv);
    long sum = 0;
    double seconds = 0;
    if (!m.ok || std::sscanf(m.output.c_str(), "%ld %lf", &sum, &seconds) != 2 || sum != kCalls) return -1;
    const double ns = seconds * 1e9 / double(kCalls);
    if (best < 0 || ns < best) best = ns;
  }
  return best;
}

// Bytes of peak resident memory per level of one recursion kMemoryDepth deep.
double bytes_per_level(const std::string& dir, const std::vector<std::string>& program, int runs) {
  auto peak = [&](long depth) {
    std::vector<std::string> argv = program;
    argv.push_back(std::to_string(depth));
    argv.push_back("1");
    long least = -1;
    for (int i = 0; i < runs; i++) {
      Measure m = bench::measure_once(dir, argv);
      if (m.ok && (least < 0 || m.peak_kb < least)) least = m.peak_kb;
    }
    return least;
  };
  const long deep = peak(kMemoryDepth);
  const long none = peak(0);
  if (deep < 0 || none < 0) return -1;
  return double(deep - none) * 1024.0 / double(kMemoryDepth);
}

void compare(const char* title, const std::string& dir, const std::string& kiv_binary, const std::string& kiv,
             const std::string& py, int runs) {
  const std::vector<std::string> kiv_program = {kiv_binary, kiv};
  const std::vector<std::string> py_program = {"/usr/bin/python3", py};
  std::printf("%s\n", title);
  std::printf("  %-8s %12s %12s %10s %12s %12s\n", "depth", "kiv ns/call", "growth", "py ns/call", "growth",
              "kiv/py");
  double kiv_base = 0, py_base = 0;
  for (long depth : kDepths) {
    const double k = ns_per_call(dir, kiv_program, depth, runs);
    const double p = ns_per_call(dir, py_program, depth, runs);
    if (kiv_base == 0) kiv_base = k, py_base = p;
    std::printf("  %-8ld %12.1f %11.2fx %10.1f %11.2fx %11.2fx%s\n", depth, k, k / kiv_base, p, p / py_base,
                k / p, k < 0 || p < 0 ? "  (failed)" : "");
  }
  const double km = bytes_per_level(dir, kiv_program, runs);
  const double pm = bytes_per_level(dir, py_program, runs);
  std::printf("  memory per level at depth %ld: kiv %.0f B, python3 %.0f B, ratio %.2f\n", kMemoryDepth, km,
              pm, km / pm);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kiv = argc > 1 ? argv[1] : KIV_EXECUTABLE;
  char tmpl[] = "/tmp/recursion_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const int runs = 3;
  const char* names[] = {"plain.kiv", "plain.py", "framed.kiv", "framed.py"};
  const std::string kiv_plain = write_file(dir, names[0], kKivPlain);
  const std::string py_plain = write_file(dir, names[1], kPyPlain);
  const std::string kiv_framed = write_file(dir, names[2], kKivFramed);
  const std::string py_framed = write_file(dir, names[3], kPyFramed);
  compare("plain: calls without frames", dir, kiv, kiv_plain, py_plain, runs);
  compare("framed: a global store at each level, calls with frames", dir, kiv, kiv_framed, py_framed, runs);
  for (const char* f : names) std::remove((dir + "/" + f).c_str());
  rmdir(dir.c_str());
  return 0;
}
