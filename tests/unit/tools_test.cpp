// The tracing tools as a user runs them: trace's output against golden
// files, the profiler's report, and the interactive debugger driven through
// a pseudo-terminal (and from a pipe, where it never waits).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_kiv.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

const std::string kTools = std::string(KIV_SOURCE_DIR) + "/tests/scripts/tools/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every tests/scripts/tools/NAME.kiv with a NAME.out prints exactly that.
TEST(TraceTools, PrintWhatTheGoldenFilesHold) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kTools)) {
    if (entry.path().extension() != ".out") continue;
    fs::path script = entry.path();
    script.replace_extension(".kiv");
    test::KivRun run = test::run_kiv({script.string()}, kTools);
    EXPECT_EQ(run.output, read_file(entry.path().string())) << script;
    EXPECT_EQ(run.errors, "") << script;
    EXPECT_EQ(run.status, 0) << script;
    checked++;
  }
  EXPECT_GT(checked, 0);
}

// A row of the profile's table: "#rank name | count | h:mm:ss[.fraction]",
// padded with blanks; false for any other line.
bool profile_row(const std::string& line, int* rank, std::string* name, int* count) {
  std::istringstream in(line);
  std::string hash_rank, bar1, bar2, duration, rest;
  if (!(in >> hash_rank >> *name >> bar1 >> *count >> bar2 >> duration) || (in >> rest)) return false;
  if (hash_rank.size() < 2 || hash_rank[0] != '#' || bar1 != "|" || bar2 != "|") return false;
  if (hash_rank.find_first_not_of("0123456789", 1) != std::string::npos) return false;
  *rank = std::stoi(hash_rank.substr(1));
  const size_t dot = duration.find('.');
  const std::string clock = duration.substr(0, dot);
  if (clock.size() < 7 || clock[clock.size() - 3] != ':' || clock[clock.size() - 6] != ':') return false;
  for (size_t i = 0; i < clock.size(); i++)
    if (i != clock.size() - 3 && i != clock.size() - 6 && !std::isdigit(static_cast<unsigned char>(clock[i])))
      return false;
  return dot == std::string::npos || duration.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

// The profiler's reports in [output]: each "== value" head line, then the
// table's rows (name, count) in rank order; any other line must be empty.
struct ProfileReport {
  std::string head;
  std::vector<std::pair<std::string, int>> rows;
};

std::vector<ProfileReport> profile_reports(const std::string& output) {
  std::vector<ProfileReport> reports;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    int rank = 0, count = 0;
    std::string name;
    if (line.rfind("== ", 0) == 0) {
      reports.push_back({line, {}});
    } else if (profile_row(line, &rank, &name, &count)) {
      EXPECT_FALSE(reports.empty()) << line;
      if (reports.empty()) reports.push_back({});
      EXPECT_EQ(rank, int(reports.back().rows.size()) + 1) << line;
      reports.back().rows.push_back({name, count});
    } else {
      EXPECT_EQ(line, "") << output;
    }
  }
  return reports;
}

// The report: one line per function, ranked, its name, count and duration
// in padded columns; durations vary from run to run.
TEST(TraceTools, ProfileReportRanksFunctions) {
  test::KivRun run = test::run_kiv({kTools + "profile-table.kiv"}, kTools);
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<ProfileReport> reports = profile_reports(run.output);
  ASSERT_EQ(reports.size(), 2u) << run.output;
  EXPECT_EQ(reports[0].head, "== 8");
  // By count: most called first, ties in any order.
  std::map<std::string, int> counts(reports[0].rows.begin(), reports[0].rows.end());
  EXPECT_EQ(counts,
            (std::map<std::string, int>{{"fib", 25}, {"<", 25}, {"either", 25}, {"-", 24}, {"+", 12}}));
  for (size_t i = 1; i < reports[0].rows.size(); i++)
    EXPECT_GE(reports[0].rows[i - 1].second, reports[0].rows[i].second);
  // By time: the calls that hold the wait come first, outermost first. In
  // the sanitizer and collector-stress builds every call is slowed so much
  // that the recursion outlasts the wait: there only the counts are checked.
  ASSERT_GE(reports[1].rows.size(), 3u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(KIV_GC_STRESS)
  EXPECT_EQ(reports[1].rows[0].first, "do");
  EXPECT_EQ(reports[1].rows[1].first, "<anon1>");
  EXPECT_EQ(reports[1].rows[2].first, "wait");
#endif
}

// The debugger's prompt on a terminal: each command typed at "debug> "
// (tests/scripts/tools/debug_pty.py types them) and what it shows; the
// lines typed leave the console history as it was.
TEST(TraceTools, DebuggerPromptTakesCommandsOnATerminal) {
  test::KivRunOptions options;
  options.program = "/usr/bin/python3";
  test::KivRun run =
      test::run_kiv_with({kTools + "debug_pty.py", KIV_EXECUTABLE, kTools + "debug-prompt.kiv"}, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string& out = run.output;
  auto after = [&](const std::string& typed, const std::string& shown) {
    size_t at = out.find("debug> " + typed + "\n");
    ASSERT_NE(at, std::string::npos) << typed << "\n" << out;
    EXPECT_EQ(out.compare(at + 8 + typed.size(), shown.size(), shown), 0) << typed << "\n"
                                                                          << out.substr(at, 300);
  };
  EXPECT_EQ(out.rfind("-----> EVAL y:\nInput: y: x + 1 z: y * 2\n\nStack: y:\n\ndebug> \n", 0), 0u) << out;
  after("", "-----> EVAL x\nInput: x + 1 z: y * 2\n");
  after("n", "-----> PUSH 5\n");
  after("?", "\n\t`help` or `?`: print a list of debugger's commands.\n");
  after(":x", "== 5\n");
  after(":o/a", "== 7\n");
  after("w x", "debug> -w x\n");
  after("+i", "debug> frobnicate\nUnknown command!\n");
  after("[", "*** Syntax Error: (line 1) missing ] at [\n");
  after("s", "\nStack: y:\nStack:   5\n\n");
  after("p", "debug> c\n");
  after("c", "history: [\"older line\"] w: false\n-----> EVAL q1:\n");
  after("q", "(halted)\n");
  EXPECT_EQ(out.find("not reached"), std::string::npos);
}

// A script file runs under the profiler: its value heads the report, and
// the calls of its code are counted.
TEST(TraceTools, ProfileRunsAScriptFile) {
  test::KivRun run = test::run_kiv({kTools + "profile-file.kiv"}, kTools);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  std::vector<ProfileReport> reports = profile_reports(run.output);
  ASSERT_EQ(reports.size(), 1u) << run.output;
  EXPECT_EQ(reports[0].head, "== 10");
  std::map<std::string, int> counts(reports[0].rows.begin(), reports[0].rows.end());
  EXPECT_EQ(counts, (std::map<std::string, int>{{"func", 1}, {"sq", 1}, {"*", 1}, {"+", 1}}));
}

// A script file under the debugger: the prompt steps through the script's
// code, which runs as the current script; quit halts that script alone.
TEST(TraceTools, DebuggerRunsAScriptFileOnATerminal) {
  test::KivRunOptions options;
  options.program = "/usr/bin/python3";
  test::KivRun run = test::run_kiv_with({kTools + "debug_pty.py", KIV_EXECUTABLE, kTools + "debug-file.kiv",
                                         "n", ":system/script/header/title", "c", "q"},
                                        options);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string step = "-----> EVAL sq:\nInput: sq: func [x] [x * x] a: sq 3 a + 1\n\nStack: sq:\n\n";
  EXPECT_EQ(run.output, step + "debug> n\n" +
                            "-----> EVAL func\nInput: func [x] [x * x] a: sq 3 a + 1\n\nStack: sq:\n\n" +
                            "debug> :system/script/header/title\n== \"A script the tracing tools run\"\n" +
                            "debug> c\nafter continue: 9\n" + step + "debug> q\n(halted)\nafter quit\n");
}

// Without a terminal the debugger prints its steps and never waits.
TEST(TraceTools, DebuggerFromAPipeNeverWaits) {
  test::KivRun run = test::run_kiv({kTools + "debug-steps.kiv"}, kTools);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output.find("debug> "), std::string::npos);
}

}  // namespace
}  // namespace kiv
