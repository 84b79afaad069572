// The optimiser against the general path: each seed of
// fuzz/corpus/eval_diff/seeds gives a generated script (fuzz/eval_diff_gen.h)
// that runs with KIV_FAST=off and with the optimiser on; the two runs' exit
// statuses and both output streams must match byte for byte. A difference is
// a fault of one side; the script is kept under the temporary directory to
// be run by hand.
//
// KIV_EVAL_DIFF_SWEEP=FIRST:COUNT runs that many more seeds from FIRST, for
// a longer search than the seeds kept here.
// Design: docs/testing.md.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/eval_diff_gen.h"
#include "run_kiv.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::vector<uint64_t> seeds() {
  std::vector<uint64_t> out;
  std::ifstream in(fs::path(KIV_SOURCE_DIR) / "fuzz" / "corpus" / "eval_diff" / "seeds");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(std::stoull(line));
  if (const char* sweep = std::getenv("KIV_EVAL_DIFF_SWEEP")) {
    const std::string s = sweep;
    const uint64_t first = std::stoull(s.substr(0, s.find(':')));
    const uint64_t count = s.find(':') == std::string::npos ? 1 : std::stoull(s.substr(s.find(':') + 1));
    for (uint64_t k = 0; k < count; k++)
      if (std::find(out.begin(), out.end(), first + k) == out.end()) out.push_back(first + k);
  }
  return out;
}

// The first line where [a] and [b] differ, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  size_t start = a.rfind('\n', i == 0 ? 0 : i - 1);
  start = start == std::string::npos ? 0 : start + 1;
  auto line = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
  return "general: " + line(a) + "\n   fast: " + line(b);
}

class EvalDiff : public ::testing::TestWithParam<uint64_t> {};

TEST_P(EvalDiff, FastRunMatchesGeneralRun) {
  const uint64_t seed = GetParam();
  const fs::path file = fs::temp_directory_path() /
                        ("kiv-eval-diff-" + std::to_string(seed) + "-" + std::to_string(getpid()) + ".kiv");
  {
    std::ofstream out(file);
    out << eval_diff::program_of_seed(seed);
  }
  const test::KivRun general = test::run_kiv({file.string()}, "", {"KIV_FAST=off"});
  const test::KivRun fast = test::run_kiv({file.string()}, "", {"KIV_FAST=on"});
  // A run that reports nothing (no value, no error) ran nothing: the harness
  // is at fault then.
  ASSERT_TRUE(general.output.find("= ") != std::string::npos ||
              general.output.find("error: ") != std::string::npos)
      << general.output << general.errors;
  EXPECT_EQ(general.status, fast.status) << file;
  EXPECT_EQ(general.output, fast.output) << file << "\n" << first_difference(general.output, fast.output);
  EXPECT_EQ(general.errors, fast.errors) << file;
  if (general.output == fast.output && general.errors == fast.errors && general.status == fast.status)
    fs::remove(file);
}

// A value of KIV_FAST other than on or off is reported, and the run goes on
// with the optimiser on.
TEST(KivFast, AnOtherValueIsReportedAndTheRunGoesOn) {
  const fs::path file = fs::temp_directory_path() / ("kiv-fast-value-" + std::to_string(getpid()) + ".kiv");
  {
    std::ofstream out(file);
    out << "Kiv []\nprint 1 + 2\n";
  }
  const test::KivRun run = test::run_kiv({file.string()}, "", {"KIV_FAST=maybe"});
  fs::remove(file);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "3\n");
  EXPECT_EQ(run.errors, "KIV_FAST: expected on or off, not maybe\n");
}

// KIV_FAST=off turns the data library's routines off too, whatever the
// runtime setting says: each answers false or none, leaving its work to the
// Kiv code that calls it, which then gives what it gives with them on.
TEST(KivFast, OffLeavesTheDataLibraryToItsKivCode) {
  const fs::path file = fs::temp_directory_path() / ("kiv-fast-data-" + std::to_string(getpid()) + ".kiv");
  {
    std::ofstream out(file);
    out << "Kiv []\n"
           "csv: {a,b^/}\n"
           "runtime-setting 'data-routines? true\n"
           "print mold reduce [\n"
           "  load-json* {[1, \"a\"]} copy []\n"
           "  to-json* [1 2] none false make map! []\n"
           "  load-csv* csv tail csv #\",\" #\"^\"\" false false copy []\n"
           "  to-csv-line* [1 2] #\",\" #\"^\"\" copy {}\n"
           "  to-csv* [[1 2]] #\",\" #\"^\"\" copy {}\n"
           "  split* {a b} #\" \"\n"
           "  csv-records* [[{1} {2}]] [{x} {y}] copy []\n"
           "  csv-column* [[1 2] [3 4]] 2\n"
           "]\n"
           "print mold reduce [load-json {[1, \"a\"]} to-json [1 2] load-csv csv split {a b} #\" \"]\n";
  }
  const test::KivRun on = test::run_kiv({file.string()}, "", {"KIV_FAST=on"});
  const test::KivRun off = test::run_kiv({file.string()}, "", {"KIV_FAST=off"});
  fs::remove(file);
  const std::string results = "[[1 \"a\"] \"[1,2]\" [[\"a\" \"b\"]] [\"a\" \"b\"]]\n";
  EXPECT_EQ(on.output, "[true \"[1,2]\" 2 \"1,2^/\" \"1,2^/\" [\"a\" \"b\"] true [2 4]]\n" + results)
      << on.errors;
  EXPECT_EQ(off.output, "[false none false none none none false none]\n" + results) << off.errors;
}

INSTANTIATE_TEST_SUITE_P(Seeds, EvalDiff, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return std::to_string(info.param);
                         });

}  // namespace
}  // namespace kiv
