// mod, modulo and // on integers and on floats, against % on the same
// operands: nanoseconds per round of a loop that stores each result, best
// of five loops of 1,000,000 rounds in one kiv process, and each round's
// cost beyond a loop that stores its operand alone; then the ratio of each
// to %'s. A function that tests divisibility with // (a filter's shape)
// stands beside them. Not a timed test.
//
//   bench/modulo_bench [path/to/kiv]     (default: the kiv built with it)
//   taskset -c 2 bench/modulo_bench
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "whole_process.h"

namespace {

struct Case {
  const char* name;
  const char* setup;  // run before the timing
  const char* body;   // the loop's body, over i
  const char* bare;   // the same loop storing the operand alone
};

// Cases in groups: each group's first case is the % the others are
// compared with.
const Case kCases[] = {
    {"integers: y: i % 3", "", "y: i % 3", "y: i"},
    {"  y: i // 3", "", "y: i // 3", "y: i"},
    {"  y: mod i 3", "", "y: mod i 3", "y: i"},
    {"  y: modulo i 3", "", "y: modulo i 3", "y: i"},
    {"  y: f i (0 = (x // 3))", "f: func [x] [0 = (x // 3)]", "y: f i", "y: i"},
    {"floats: y: x % 3.0", "x: 7.5", "y: x % 3.0", "y: x"},
    {"  y: x // 3.0", "x: 7.5", "y: x // 3.0", "y: x"},
    {"  y: mod x 3.0", "x: 7.5", "y: mod x 3.0", "y: x"},
    {"  y: modulo x 3.0", "x: 7.5", "y: modulo x 3.0", "y: x"},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

}  // namespace

int main(int argc, char** argv) {
  const std::string kiv = argc > 1 ? argv[1] : KIV_EXECUTABLE;
  char tmpl[] = "/tmp/modulo_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // Each case prints the best nanoseconds per round of its loop, then of
  // its bare loop.
  std::string code =
      "Kiv []\n"
      "n: 1000000\n"
      "best: func [body /local t b] [b: 1e9 loop 5 [i: 1 t: now/precise loop n body "
      "b: min b to float! difference now/precise t] b * 1e9 / n]\n";
  for (const Case& c : kCases)
    code +=
        std::string(c.setup) + "\nprint [best [" + c.body + " i: i + 1] best [" + c.bare + " i: i + 1]]\n";
  const std::string script = bench::write_file(dir, "modulo.kiv", code);
  std::vector<std::pair<double, double>> ns;
  if (FILE* out = popen((kiv + " " + script).c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
      std::istringstream in(line);
      double a = 0, b = 0;
      if (in >> a >> b) ns.emplace_back(a, b);
    }
    pclose(out);
  }
  std::remove(script.c_str());
  rmdir(dir.c_str());
  if (ns.size() != kCaseCount) {
    std::fprintf(stderr, "%s did not run the cases\n", kiv.c_str());
    return 1;
  }
  std::printf("%-28s %9s %9s %7s %7s\n", "loop body", "ns/round", "beyond", "ratio", "beyond");
  double base = 1, base_beyond = 1;
  for (size_t k = 0; k < kCaseCount; k++) {
    const double round = ns[k].first, beyond = ns[k].first - ns[k].second;
    if (kCases[k].name[0] != ' ') base = round, base_beyond = beyond;
    std::printf("%-28s %9.1f %9.1f %7.2f %7.2f\n", kCases[k].name, round, beyond, round / base,
                beyond / base_beyond);
  }
  return 0;
}
