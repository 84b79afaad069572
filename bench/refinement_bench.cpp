// Calls through a path with refinements against the same calls without
// them: a function's (`h/x 1 2 3` against `h 1 2`, and `g 1 2`, whose
// refinement goes unused, against `f 1 2` of a function with the same body
// and none), an action's (`copy/part`, `find/case`, `append/only`). One kiv
// process times 1,000,000 calls of each form inside itself (start-up left
// out), after a few calls that let the optimiser compile them, less the time
// of the same loop empty; the report gives the best of five processes in ns
// per call and each refined form's ratio to its plain one. Pin it to one
// core for steady figures (`taskset -c 2 build/bench/refinement_bench`). Not
// a timed test.
//
//   refinement_bench              the build's kiv
//   refinement_bench KIV...       each kiv binary named (one kept from before
//                                 a change, say), side by side in one run
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "whole_process.h"

namespace {

using bench::Measure;
using bench::write_file;

// Each form a block of its own, timed as the loop body: its ns per call,
// in the order of kRows, on one line.
const char* const kScript = R"(Kiv []
n: 1000000
f: func [a b] [a + b]
g: func [a b /x c] [a + b]
h: func [a b /x c] [either x [a - c] [a + b]]
s: "abcdef" b: make block! 4 v: [1]
forms: [
    [f 1 2] [g 1 2] [h 1 2] [h/x 1 2 3]
    [copy s] [copy/part s 2] [find s #"c"] [find/case s #"c"]
    [append clear b v] [append/only clear b v]
]
timed: func [code /local t] [loop 3 [do code] t: now/precise loop n code to float! difference now/precise t]
empty: timed []
out: copy []
foreach code forms [append out to integer! (timed code) - empty * 1e10 / n]
print out
)";

// A refined form against its plain one: the indexes of both in the script's forms.
struct Row {
  const char* title;
  int plain, refined;
};
constexpr Row kRows[] = {
    {"g 1 2 / f 1 2 (an unused refinement)", 0, 1},
    {"h/x 1 2 3 / h 1 2", 2, 3},
    {"copy/part s 2 / copy s", 4, 5},
    {"find/case s #\"c\" / find s #\"c\"", 6, 7},
    {"append/only clear b v / append clear b v", 8, 9},
};
constexpr int kForms = 10;
constexpr int kRuns = 5;

// The best of kRuns processes of [kiv] on [script]: ns per call of each
// form (tenths of ns printed as integers), or empty when a run failed.
std::vector<double> best_times(const std::string& dir, const std::string& kiv, const std::string& script) {
  std::vector<double> best;
  for (int run = 0; run < kRuns; run++) {
    const Measure m = bench::measure_once(dir, {kiv, script});
    std::istringstream in(m.output);
    std::vector<double> ns;
    for (long tenths; in >> tenths;) ns.push_back(double(tenths) / 10);
    if (!m.ok || ns.size() != size_t(kForms)) return {};
    if (best.empty()) best = ns;
    for (int k = 0; k < kForms; k++) best[size_t(k)] = std::min(best[size_t(k)], ns[size_t(k)]);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binaries;
  for (int k = 1; k < argc; k++) binaries.push_back(argv[k]);
  if (binaries.empty()) binaries.push_back(KIV_EXECUTABLE);
  char tmpl[] = "/tmp/refinement_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string script = write_file(dir, "refine.kiv", kScript);
  int status = 0;
  for (const std::string& kiv : binaries) {
    const std::vector<double> ns = best_times(dir, kiv, script);
    std::printf("%s (1,000,000 calls, best of %d, empty loop taken off)\n", kiv.c_str(), kRuns);
    if (ns.empty()) {
      std::printf("  a run failed\n");
      status = 1;
      continue;
    }
    std::printf("  %-44s %10s %10s %8s\n", "refined / plain", "refined ns", "plain ns", "ratio");
    for (const Row& r : kRows)
      std::printf("  %-44s %10.1f %10.1f %8.2f\n", r.title, ns[size_t(r.refined)], ns[size_t(r.plain)],
                  ns[size_t(r.refined)] / ns[size_t(r.plain)]);
  }
  std::remove(script.c_str());
  rmdir(dir.c_str());
  return status;
}
