// Whole runs of the kiv executable on the scripts in tests/scripts/: what
// they print on standard output and on standard error, and how the process
// ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_kiv.h"
#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

const std::string kScripts = std::string(KIV_SOURCE_DIR) + "/tests/scripts/";

struct ScriptCase {
  std::vector<std::string> args;  // after the executable; a leading "@" stands for the scripts folder
  std::string output;
  int status;
};

std::vector<std::string> expand(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(!a.empty() && a[0] == '@' ? kScripts + a.substr(1) : a);
  return out;
}

TEST(KivScript, RunsAndEndsAsTheCommandLineAsks) {
  const ScriptCase kCases[] = {
      // The arguments as given, quotes and blanks kept; the raw text after the script.
      {{"@args.kiv", "a", "b c", "", "d\"e"},
       "[\"a\" \"b c\" \"\" {d\"e}]\n{a \"b c\" \"\" d\"e}\n\"arguments\"\ntrue\n",
       0},
      // A tab is a blank; quotes inside an argument are kept with the blank between them.
      {{"@args.kiv", "t\tu", "p\"q r\"s", "v", "", "w"},
       "[\"t^-u\" {p\"q r\"s} \"v\" \"\" \"w\"]\n{\"t^-u\" \"p\"q r\"s\" v \"\" w}\n\"arguments\"\ntrue\n",
       0},
      {{"@quit.kiv"}, "leaving\n", 300 % 256},
      {{"@halt.kiv"}, "1\n(halted)\n", 0},
      // Each event of a traced parse, one indentation step per nested rule;
      // a call cut short by an error leaves no indentation to the next.
      {{"@parse-trace.kiv"},
       " -->\n"
       "   input: \"ab\" \n"
       "   match: [[\"b\" | \"c\"]] \n"
       "  \n"
       "   ==> matched\n"
       "   input: \"b\" \n"
       "   match: [] \n"
       "  \n"
       "   -->\n"
       "     input: \"b\" \n"
       "     match: [| \"c\"] \n"
       "    \n"
       "     ==> matched\n"
       "     input: \"\" \n"
       "     match: [\"c\"] \n"
       "    \n"
       "   <--\n"
       " <--\n"
       "return: true\n"
       "true\n"
       " -->\n"
       "   input: \"x\" \n"
       "   match: [] \n"
       "  \n"
       "   -->\n"
       "     input: \"x\" \n"
       "     match: [(1 / 0)] \n"
       "    \n"
       "     ==> matched\n"
       "     input: \"\" \n"
       "     match: [] \n"
       "    \n"
       " -->\n"
       "   input: \"Ab\" \n"
       "   match: [] \n"
       "  \n"
       "   ==> not matched\n"
       " <--\n"
       "return: false\n"
       "false\n",
       0},
      {{"@output.kiv"}, "x: 1\nundefined-here: unset!\n[a \"é\" 1.5]\nno newline3 ∑\n", 0},
      // An error! value the script ends with, one its try caught or its own,
      // is a value like any other: no report, status 0.
      {{"@caught-error-last.kiv"}, "work done\n", 0},
      {{"@error-value-last.kiv"}, "", 0},
  };
  for (const ScriptCase& c : kCases) {
    test::KivRun run = test::run_kiv(expand(c.args));
    EXPECT_EQ(run.output, c.output) << c.args[0];
    EXPECT_EQ(run.errors, "") << c.args[0];
    EXPECT_EQ(run.status, c.status) << c.args[0];
  }
}

// A picture is decoded into the image itself, its file read in pieces;
// compress holds neither a second copy of its input nor an output it does
// not fill, and decompress inflates into its result: each measured by the
// rise of the peak memory of a kiv of its own, which the script runs.
TEST(KivScript, DecodingAndCompressingHoldOneCopy) {
  test::KivRun run = test::run_kiv(expand({"@one-copy.kiv"}));
  EXPECT_EQ(run.output,
            ".png within one copy\n.jpg within one copy\n.bmp within one copy\n.gif within one copy\n"
            ".tif within one copy\ncompress within one copy\ndecompress within one copy\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// No function of the library, console or view sources sets a word that is
// neither its own, nor a field of an object around it, nor one of the few
// globals it is meant to set: a loop word left out of /local would change
// the user's words. The checker reads the sources; its fixture shows what
// it reports.
TEST(KivScript, LibraryFunctionsSetOnlyTheirOwnWords) {
  test::KivRun run = test::run_kiv(expand({"@global-stores.kiv"}));
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  run = test::run_kiv(expand({"@global-stores.kiv", "global-stores"}));
  EXPECT_EQ(run.output,
            "library/stray.kiv/loop-word: sets d\n"
            "library/stray.kiv/counter-and-set-word: sets i\n"
            "library/stray.kiv/counter-and-set-word: sets b\n"
            "library/stray.kiv/ctx/field-and-rule: sets part\n"
            "library/stray.kiv/set-lit-word: sets z\n");
  EXPECT_EQ(run.status, 1);
}

// A script that fails ends with 1 and its report on standard error; what it
// printed itself before stays on standard output. An error raised while the
// script runs names it on a Files line (its path cut at 40 characters).
TEST(KivScript, FailuresReportOnStandardErrorAndEndWith1) {
  struct FailureCase {
    std::vector<std::string> args;
    std::string output;
    std::string report;    // standard error
    bool whole = true;     // else its start
    bool files = true;     // the script was running: the Files line ends the report
    std::string dir = "";  // where kiv runs; the current folder when empty
  } const kCases[] = {
      {{"@error.kiv"},
       "before\n",
       "*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : x / 0\n"},
      {{"@no-header.kiv"}, "", "*** Error: Kiv header not found!\n", true, false},
      {{"@lower-header.kiv"}, "", "*** Error: Kiv header not found!\n", true, false},
      {{"@system-header.kiv"},
       "",
       "*** Error: contains Kiv/System code which requires compilation!\n",
       true,
       false},
      {{"@syntax-error.kiv"},
       "",
       "*** Syntax Error: (line 3) missing ] at [1 2\n*** Where: transcode\n*** Near : none\n",
       true,
       false},
      {{"missing/x.kiv"},
       "",
       "*** Access Error: cannot open: %missing/x.kiv\n*** Where: read\n*** Near : none\n",
       true,
       false},
      // A folder is no script, named with its slash or without. Named from
      // its parent, so that the report holds no more than the name: the
      // report cuts an argument at 80 characters, which a checkout's path
      // may pass.
      {{"sub"},
       "",
       "*** Access Error: cannot open: %sub\n*** Where: read\n*** Near : none\n",
       true,
       false,
       kScripts},
      {{"sub/"},
       "",
       "*** Access Error: cannot open: %sub/\n*** Where: read\n*** Near : none\n",
       true,
       false,
       kScripts},
      // Near: the script's own code, never the library's.
      {{"@cause-error.kiv"},
       "before\n",
       "*** User Error: x\n*** Where: do\n*** Near : cause-error 'user 'message [\"x\"]\n"},
      {{"@throw.kiv"}, "", "*** Throw Error: no catch for throw: 5\n*** Where: throw\n*** Near : throw 5\n"},
      // Two errors holding each other: the inner reference to the first is
      // written as a cycle.
      {{"@error-cycle.kiv"},
       "before\n",
       "*** User Error: *** User Error: ...\n*** Where: ???\n*** Near : second\n*** Where: do\n*** Near : "
       "first\n"},
      // A catalogue the script broke: the runtime's own entries report.
      {{"@catalog-none.kiv"},
       "before\n",
       "*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0\n"},
      {{"@catalog-empty.kiv"},
       "before\n",
       "*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0\n"},
      // An argument and a near nested past what forming goes into: each is
      // left out of the report, which stands.
      {{"@error-too-deep.kiv"},
       "before\n",
       "*** Script Error: invalid argument: (too deep to show)\n*** Where: do\n*** Near : (too deep to "
       "show)\n"},
      // A message holding a character no output takes (a byte of a name that
      // is not UTF-8): written as its escape.
      {{"@error-unwritable.kiv"},
       "before\n",
       "*** User Error: cannot use f^(DCE9)\n*** Where: do\n*** Near : cause-error 'user 'message reduce "
       "[rejoi\n"},
      // Where the stack ends depends on the build: the first line only.
      {{"@overflow.kiv"}, "before\n", "*** Internal Error: stack overflow\n", false, false},
      // After the script's name, --catch is the script's own argument.
      {{"@error.kiv", "--catch"},
       "before\n",
       "*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : x / 0\n"},
  };
  for (const FailureCase& c : kCases) {
    test::KivRun run = test::run_kiv(expand(c.args), c.dir);
    EXPECT_EQ(run.output, c.output) << c.args[0];
    std::string report = c.report;
    if (c.files) report += "*** Files: " + ("%" + expand(c.args)[0]).substr(0, 40) + "\n";
    EXPECT_EQ(c.whole ? run.errors : run.errors.substr(0, report.size()), report) << c.args[0];
    EXPECT_EQ(run.status, 1) << c.args[0];
  }
}

// --catch before the script's name keeps the console open after the script,
// whatever its end; the console's own end (here the end of its input)
// decides the status. Without a script to read, the console starts with its
// banner.
TEST(KivScript, CatchOpensTheConsoleAfterTheScript) {
  const std::string banner = "--== Kiv 0.6.6 ==-- \nType HELP for starting information. \n\n";
  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string report;
  } kCases[] = {
      {{"--catch", "@error.kiv"}, "before\n", "*** Math Error: attempt to divide by zero\n"},
      {{"--catch", "@no-header.kiv"}, "", "*** Error: Kiv header not found!\n"},
      {{"--catch", "@halt.kiv"}, "1\n(halted)\n", ""},
      {{"--other", "--catch", "@args.kiv", "x"}, "[\"x\"]\n\"x\"\n\"arguments\"\ntrue\n", ""},
      {{"--catch", "missing.kiv"}, banner, "*** Access Error: cannot open: %missing.kiv\n"},
  };
  for (const auto& c : kCases) {
    test::KivRun run = test::run_kiv(expand(c.args));
    EXPECT_EQ(run.output, c.output) << c.args[1];
    EXPECT_EQ(run.errors.substr(0, c.report.size()), c.report) << c.args[1] << "\n" << run.errors;
    EXPECT_EQ(run.status, 0) << c.args[1];
  }
}

// After --catch, a script that ends with an error! value it caught reports
// nothing either: the console reads on.
TEST(KivScript, CatchAfterACaughtErrorReportsNothing) {
  test::KivRunOptions options;
  options.has_input_text = true;
  options.input_text = "print 5\n";
  test::KivRun run = test::run_kiv_with(expand({"--catch", "@caught-error-last.kiv"}), options);
  EXPECT_EQ(run.output, "work done\n5\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// After --catch, the script that ended is no longer among the running files,
// so the console's errors name none of it.
TEST(KivScript, CatchLeavesNoScriptFileBehind) {
  test::KivRunOptions options;
  options.has_input_text = true;
  options.input_text = "print mold system/state/source-files\n";
  test::KivRun run = test::run_kiv_with(expand({"--catch", "@error.kiv"}), options);
  EXPECT_EQ(run.output, "before\n[]\n") << run.errors;
  EXPECT_EQ(run.status, 0);
}

// Nested scripts: each sees its own header and parent and runs in its own
// folder; the folder and the list of running files come back, also after an
// error.
TEST(KivScript, NestedScriptsRestoreTheirState) {
  test::KivRun run = test::run_kiv({kScripts + "nested.kiv"});
  EXPECT_EQ(run.output, "inner\nouter\nsub/\nsub/inner.kiv\ninner result\ntrue\nouter\n1\n");
  EXPECT_EQ(run.status, 0);
  run = test::run_kiv({kScripts + "nested-error.kiv"});
  EXPECT_EQ(run.output, "true\ntrue\n1\n");
  EXPECT_EQ(run.status, 0);
}

// A script header's currencies join the currency list once each.
TEST(KivScript, HeaderCurrenciesJoinTheListOnce) {
  test::KivRun run = test::run_kiv({kScripts + "currencies.kiv"});
  EXPECT_EQ(run.output, "true\ntrue\n");
  EXPECT_EQ(run.status, 0);
}

// The settings and cache folder: $APPDATA/Kiv/, else .kiv/ in the home
// folder; never a shared folder such as /tmp.
TEST(KivScript, CacheFolderComesFromTheEnvironment) {
  test::KivRun run = test::run_kiv({kScripts + "cache.kiv"}, "", {"APPDATA=/data/app"});
  EXPECT_EQ(run.output, "%/data/app/Kiv/\n");
  run = test::run_kiv({kScripts + "cache.kiv"}, "", {"APPDATA", "HOME=/home/someone"});
  EXPECT_EQ(run.output, "%/home/someone/.kiv/\n");
  // Without HOME the password database names the home folder.
  run = test::run_kiv({kScripts + "cache.kiv"}, "", {"APPDATA", "HOME"});
  EXPECT_EQ(run.output.find("%/tmp"), std::string::npos) << run.output;
  EXPECT_EQ(run.status, 0);
}

// The global context holds its words in the same order on every run.
TEST(KivScript, GlobalWordsComeInTheSameOrder) {
  test::KivRun first = test::run_kiv({kScripts + "words.kiv"});
  test::KivRun second = test::run_kiv({kScripts + "words.kiv"});
  EXPECT_EQ(first.status, 0);
  EXPECT_GT(first.output.size(), 1000u);
  EXPECT_EQ(first.output, second.output);
}

// Scripts are preprocessed before they run, in their own folder: directives
// and macros are resolved, an #include finds the file beside the script
// wherever kiv runs from (and an included file the file beside it, whose
// macros the script gets), and a malformed directive stops the script before
// it runs.
TEST(KivScript, ScriptsArePreprocessed) {
  // Run from elsewhere: #include finds the file beside the script.
  test::KivRun run = test::run_kiv({kScripts + "include/main.kiv"}, "/");
  EXPECT_EQ(run.output, "sibling\n7\n3 3\nlinux\nlimit\ntwo\nouter\n4 4 4\n");
  EXPECT_EQ(run.status, 0);
}

// Code may hold unset! as data: a script holding one runs, and so does a
// file save/all wrote from data holding one.
TEST(KivScript, CodeHoldingUnsetRuns) {
  test::TempDir dir("kiv-unset-");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() + "/literal.kiv") << "Kiv [] x: [1 #(unset) 2] print length? x\n";
  std::ofstream(dir.path() + "/saved.kiv") << R"kiv(Kiv []
save/all/header %data.kiv reduce [to set-word! 'y reduce [1 () 2] 'print 'length? 'y] []
do %data.kiv
print mold/all y
)kiv";
  const struct {
    const char* script;
    const char* output;
  } kCases[] = {
      {"literal.kiv", "3\n"},
      {"saved.kiv", "3\n[1 #(unset) 2]\n"},
  };
  for (const auto& c : kCases) {
    test::KivRun run = test::run_kiv({c.script}, dir.path());
    EXPECT_EQ(run.output, c.output) << c.script;
    EXPECT_EQ(run.errors, "") << c.script;
    EXPECT_EQ(run.status, 0) << c.script;
  }
}

// A failing directive or macro reports itself once, on standard error, and
// stops the run before the script runs, with the status of a failed script;
// a script that runs such a script stops with it.
TEST(KivScript, PreprocessorFailuresReportOnceAndEndWith1) {
  // the line of deep-macro.kiv as its report shows it: cut to 100 characters
  std::string deep_line = "print";
  for (int i = 0; i < 47; i++) deep_line += " m";
  const struct {
    const char* script;
    std::string output;
    std::string errors;
  } kCases[] = {
      {"include/bad.kiv", "", "*** Preprocessor Error: Syntax error\n*** Where: #if true 5\n"},
      {"include/bad-do.kiv", "",
       "*** Preprocessor Error in #do\n*** Math Error: attempt to divide by zero\n*** Where: #do\n"
       "*** Near : 1 / 0\n"},
      {"include/bad-macro.kiv", "", "*** Macro Error: no value returned by nothing macro\n"},
      {"include/runs-bad.kiv", "outer\n", "*** Preprocessor Error: Syntax error\n*** Where: #if true 5\n"},
      // An include cycle would never end: it is named with the files in it.
      {"include/self.kiv", "",
       "*** Preprocessor Error in #include\n*** User Error: include cycle: %self.kiv includes %self.kiv\n"
       "*** Where: #include\n*** Near : #include %self.kiv\n"},
      {"include/cycle-a.kiv", "",
       "*** Preprocessor Error in #include\n"
       "*** User Error: include cycle: %cycle-b.kiv includes %cycle-a.kiv includes %cycle-b.kiv\n"
       "*** Where: #include\n*** Near : #include %cycle-b.kiv\n"},
      // Macros that never end, rescanning in one place or nesting calls
      // beyond what PARSE takes, are named with the line they stand on.
      {"include/endless-macro.kiv", "",
       "*** Macro Error: loopm macro keeps expanding in one place (10000 times)\n*** Where: loopm 2\n"},
      {"include/deep-macro.kiv", "",
       "*** Macro Error: m macro calls nested too deep\n*** Where: " + deep_line + " ...\n"},
  };
  for (const auto& c : kCases) {
    test::KivRun run = test::run_kiv({kScripts + c.script});
    EXPECT_EQ(run.output, c.output) << c.script;
    EXPECT_EQ(run.errors, c.errors) << c.script;
    EXPECT_EQ(run.status, 1) << c.script;
  }
}

// The reports of failing directives and macros, in full: each goes to
// standard error and halts, and the catch the script set takes the halt.
TEST(KivScript, PreprocessorReportsGoToStandardError) {
  test::KivRun run = test::run_kiv({kScripts + "preprocessor-reports.kiv"});
  std::string halts;
  for (int i = 0; i < 14; i++) halts += "halt-request\n";
  EXPECT_EQ(run.output, halts);
  EXPECT_EQ(run.errors,
            "*** Preprocessor Error: Syntax error\n*** Where: #if true 5\n"
            "*** Preprocessor Error: Syntax error\n*** Where: #either true [a] b\n"
            "*** Preprocessor Error: Syntax error\n*** Where: #trace maybe\n"
            "*** Preprocessor Error: Syntax error\n*** Where: #process 1\n"
            "*** Preprocessor Error: Syntax error\n*** Where: #do 1\n"
            "*** Preprocessor Error: Syntax error\n*** Where: #macro foo: bar [x] [x]\n"
            "*** Preprocessor Error in #if\n*** Math Error: attempt to divide by zero\n*** Where: #if\n"
            "*** Near : 1 / 0\n"
            "*** Macro Error: unknown refinement\n*** Where: x/q\n"
            "*** Macro Error: invalid specification\n*** Where: [[integer!] func [s]]\n"
            "*** Macro Error: invalid specification\n*** Where: [[] func [s e]]\n"
            "*** Macro Error: invalid specification\n*** Where: [m: func [/r x]]\n"
            "*** Macro Error: no value returned by nothing macro\n"
            "*** Macro Error: [manual] macro not returning a position\n"
            "*** Where: [func [[manual] s e][[a b]] s e]\n"
            "*** Preprocessor Error in #macro\n*** Math Error: attempt to divide by zero\n*** Where: #macro\n"
            "*** Near : 1 / 0\n");
  EXPECT_EQ(run.status, 0);
}

// Output that cannot be written makes the run fail. A reader that went away
// (EPIPE) ends it at once and quietly, as SIGPIPE would (141); a full disk
// or a closed standard output ends it with a report and 254, also when the
// only output is the last piece written; a broken pipe that is not standard
// output is an ordinary error.
TEST(KivScript, LostOutputIsAFailure) {
  using test::KivOutput;
  const struct {
    const char* script;
    KivOutput output;
    int status;
    std::string errors;
  } kCases[] = {
      {"print-last.kiv", KivOutput::kDevFull, 254,
       "*** Access Error: cannot write to standard output: No space left on device\n"},
      {"print-last.kiv", KivOutput::kClosed, 254,
       "*** Access Error: cannot write to standard output: Bad file descriptor\n"},
      {"print-many.kiv", KivOutput::kBrokenPipe, 141, ""},
      {"print-last.kiv", KivOutput::kBrokenPipe, 141, ""},
      {"write-stdout.kiv", KivOutput::kDevFull, 254,
       "*** Access Error: cannot write to standard output: No space left on device\n"},
      {"quit.kiv", KivOutput::kDevFull, 254,
       "*** Access Error: cannot write to standard output: No space left on device\n"},
  };
  for (const auto& c : kCases) {
    test::KivRunOptions options;
    options.output = c.output;
    test::KivRun run = test::run_kiv_with({kScripts + c.script}, options);
    EXPECT_EQ(run.status, c.status) << c.script << " " << int(c.output);
    EXPECT_EQ(run.errors, c.errors) << c.script << " " << int(c.output);
  }
  // Without a script: the console's banner is lost too.
  test::KivRunOptions full;
  full.output = KivOutput::kDevFull;
  EXPECT_EQ(test::run_kiv_with({}, full).status, 254);
  // EPIPE on standard error, reached as a file, is an error the script
  // catches, with the reason.
  test::KivRunOptions broken;
  broken.broken_errors = true;
  test::KivRun run = test::run_kiv_with({kScripts + "write-stderr-file.kiv"}, broken);
  EXPECT_EQ(run.output, "access cannot-open Broken pipe\nafter\n");
  EXPECT_EQ(run.status, 0);
}

// SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) end the run quietly, by the signal
// itself (a shell sees 128 + the signal); so does Ctrl-C (SIGINT) once it
// stopped the script at its next safe point, here a wait.
TEST(KivScript, EndSignalsEndTheRunQuietly) {
  const struct {
    int signo;
    int status;
    std::string output;
  } kCases[] = {
      {SIGTERM, 128 + SIGTERM, "ready\n"},
      {SIGHUP, 128 + SIGHUP, "ready\n"},
      {SIGINT, 128 + SIGINT, "ready\n"},
      {SIGQUIT, 128 + SIGQUIT, "ready\n"},
  };
  for (const auto& c : kCases) {
    test::KivRunOptions options;
    options.signal = c.signo;
    options.signal_after = "ready\n";
    test::KivRun run = test::run_kiv_with({kScripts + "wait-forever.kiv"}, options);
    EXPECT_EQ(run.status, c.status) << "signal " << c.signo;
    EXPECT_EQ(run.output.substr(0, c.output.size()), c.output) << "signal " << c.signo;
    EXPECT_EQ(run.errors, "") << "signal " << c.signo;
  }
}

// Ctrl-C stops a script wherever it runs: through try/all, attempt and
// catch of its own, out of an actor of a view (here without a terminal: a
// timer's) and out of a parse rule that loops. The run ends quietly as
// SIGINT's default action would (status 130) with what it printed before.
TEST(KivScript, CtrlCEndsTheScriptWith130) {
  for (const char* script : {"interrupt.kiv", "interrupt-view.kiv", "interrupt-parse.kiv"}) {
    test::KivRunOptions options;
    options.signal = SIGINT;
    options.signal_after = "ready\n";
    test::KivRun run = test::run_kiv_with({kScripts + script}, options);
    EXPECT_EQ(run.status, 128 + SIGINT) << script;
    EXPECT_EQ(run.output, "ready\n") << script;
    EXPECT_EQ(run.errors, "") << script;
  }
}

// How deep the tests below go. With the address sanitizer every native frame
// is several times larger and its stack smaller (platform/thread.h), and the
// stress build collects at every allocation, walking all of both stacks: the
// depths there are smaller, though still past what the stacks once held.
#if defined(__SANITIZE_ADDRESS__) || defined(KIV_GC_STRESS)
constexpr int kRecursionDepth = 5000;
constexpr int kNestingDepth = 1500;
#else
constexpr int kRecursionDepth = 100000;
constexpr int kNestingDepth = 10000;
#endif

// Recursion as deep as asked returns; endless recursion ends in a
// stack-overflow error that try catches, and the script goes on.
TEST(KivScript, DeepRecursionRunsAndEndlessRecursionIsAnError) {
  test::KivRun run = test::run_kiv({kScripts + "recursion.kiv", std::to_string(kRecursionDepth)});
  EXPECT_EQ(run.output, std::to_string(kRecursionDepth) + "\nstack-overflow\nstack-overflow\n1000\n");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// A recursion whose calls need no frames nests none on the native stack:
// far deeper than the ordinary way goes, a level costs a small record and
// a few stack cells, not the kilobyte of the C++ frames of an ordinary call.
TEST(KivScript, RecursionWithoutFramesCostsLittleMemoryALevel) {
  test::KivRun run = test::run_kiv({kScripts + "recursion-memory.kiv", "300000", "300"});
  EXPECT_EQ(run.output, "300000\nunder 300 bytes a level\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// A recursion whose calls take frames nests the C++ frames of the compiled
// call path at each level, kept small: with the stack cells and call frames
// of a level they stay under a kilobyte (a level once took 1.1 KB). The
// sanitizer's frames are several times larger: not measured there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(KIV_GC_STRESS)
TEST(KivScript, RecursionWithFramesCostsUnderAKilobyteALevel) {
  test::KivRun run = test::run_kiv({kScripts + "recursion-memory.kiv", "100000", "1000", "framed"});
  EXPECT_EQ(run.output, "100000\nunder 1000 bytes a level\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}
#endif

// A script whose source nests blocks and parens kNestingDepth deep, with a
// directive at the innermost level of each, is read, preprocessed and run.
TEST(KivScript, DeeplyNestedScriptRuns) {
  const std::string open_blocks(kNestingDepth, '['), close_blocks(kNestingDepth, ']');
  const std::string open_parens(kNestingDepth, '('), close_parens(kNestingDepth, ')');
  const std::string text = "Kiv []\nx: " + open_blocks + "#if true [42]" + close_blocks + "\nb: x loop " +
                           std::to_string(kNestingDepth - 1) + " [b: first b]\nprint mold b\nprint " +
                           open_parens + "#either false [1] [2]" + close_parens + "\n";
  fs::path dir = fs::temp_directory_path() / ("kiv-nested-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "nested.kiv";
  std::ofstream(script, std::ios::binary) << text;
  test::KivRun run = test::run_kiv({script.string()});
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  EXPECT_EQ(run.output, "[42]\n2\n");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// Without a script, kiv opens the console: its banner, then (standard
// input at its end) a normal end.
// A view without a terminal runs its timers: a panel put below itself by an
// actor is refused with an error reported as any actor's is, and the loop
// goes on to the actor that closes the window. One put there past the change
// handlers is refused by the next show, and the frames, the window's end and
// dump-face meet it once.
TEST(KivScript, ViewsRefuseAPanelBelowItselfAndGoOn) {
  const std::string refused = "*** Internal Error: circular reference not allowed\n*** Where: do\n";
  test::KivRun run = test::run_kiv({kScripts + "view-pane-cycle.kiv"});
  EXPECT_EQ(run.output,
            refused + "*** Near : on-face-deep-change* owner word target a\n" + refused +
                "*** Near : face-on-change* self word :old :new\n" + refused +
                "*** Near : face-on-change* self word :old :new\n"
                "ticks: 5 shown: false\n"
                " Type: panel Style: panel Offset: (1, 1) Size: 6x2 Color: 1.2.3 Text: none\n"
                "     Type: text Style: text Offset: (1, 1) Size: 10x1 Color: none Text: \"in\"\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// Running out of memory is an error a script catches, and the run goes on
// with the memory of what it was making back once the error is caught (C++
// buffers included, which no later collection would have made room for).
// The run gets about 1 GB of address space beyond what start-up maps: the
// pages of a deep copy of a 1 KB file and the C++ buffers of compress run out
// there. Start-up sizes its largest reservations from the limit (an eighth
// of it each), so what it maps is measured again under each measure plus 1
// GB, which comes within a few MB of the mark in a few rounds.
TEST(KivScript, RunningOutOfMemoryIsAnErrorTheScriptCatches) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory takes terabytes of address space: no limit
  // above it would stop the copy before it had taken the machine's memory.
  GTEST_SKIP() << "no address-space limit under the address sanitizer";
#endif
  const std::string dir = kScripts + "out-of-memory";
  test::KivRunOptions options;
  options.dir = dir;
  for (int round = 0; round < 6; round++) {
    test::KivRun started = test::run_kiv_with({"address-space.kiv"}, options);
    ASSERT_EQ(started.status, 0) << started.errors;
    options.address_space = (std::stoull(started.output) << 10) + (uint64_t(1) << 30);
  }
  test::KivRun run = test::run_kiv_with({"run.kiv"}, options);
  EXPECT_EQ(run.output,
            "error no-memory copy\n"
            "error no-memory copy\n"
            "true\n"
            "600000000\n"
            "error no-memory compress\n"
            "still running\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// Under a limit of address space (ulimit -v 600000, as containers and shared
// hosts set) kiv starts and runs: its reservations (the node table, the
// stacks) are sized from the limit.
TEST(KivScript, RunsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under the address sanitizer";
#endif
  struct Case {
    const char* script;
    const char* output;
  } cases[] = {
      // A 100 MB block is built, a runaway recursion still ends as
      // stack-overflow, and running out is no-memory, after which the run
      // goes on.
      {"limited.kiv", "3\n6553600\nstack-overflow\nno-memory\n6553600\n"},
      // A gzip trailer that claims more than its data makes (1 GB of 1.1
      // MB, 500 MB of 8 MiB, 2 GB of 32 MiB) is bad data: decompress takes
      // no room the data has not made. A stream of a thousand to one, its
      // trailer true, still decompresses, alone and with a member after it.
      {"gzip-claim.kiv",
       "invalid-data\ninvalid-data\ninvalid-data\ninvalid-data\ninvalid-data\ntrue\ntrue\n"},
  };
  test::KivRunOptions options;
  options.dir = kScripts + "out-of-memory";
  options.address_space = uint64_t(600000) << 10;
  for (const Case& c : cases) {
    test::KivRun run = test::run_kiv_with({c.script}, options);
    EXPECT_EQ(run.output, c.output) << c.script;
    EXPECT_EQ(run.errors, "") << c.script;
    EXPECT_EQ(run.status, 0) << c.script;
  }
}

// Start-up short of address space ends with a report of it, wherever in
// start-up the memory runs out (the C++ tables of the first init steps, the
// root block, the library): the error's report ("not enough memory", or the
// plain one when even the error! value could not be made) or the fatal
// report 94, never a fault, an assertion or an exception nothing caught.
// The limits run from past what the loader itself needs to past what
// start-up needs, 500 kB apart.
TEST(KivScript, StartUpShortOfMemoryEndsWithAReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under the address sanitizer";
#endif
  test::KivRunOptions options;
  options.dir = kScripts + "out-of-memory";
  for (uint64_t kb = 10000; kb <= 60000; kb += 500) {
    options.address_space = kb << 10;
    test::KivRun run = test::run_kiv_with({"started.kiv"}, options);
    const bool reported = run.errors.find("not enough memory") != std::string::npos ||
                          run.errors.find("*** Internal Error: no-memory\n") != std::string::npos;
    if (run.status == 0)
      EXPECT_EQ(run.output, "started\n") << kb << " kB";
    else if (run.status == 94)
      EXPECT_NE(run.output.find("*** Runtime Error 94: out of memory\n"), std::string::npos) << kb << " kB";
    else
      EXPECT_TRUE((run.status == 254 || run.status == 1) && reported)
          << kb << " kB: status " << run.status << "\n"
          << run.output << run.errors;
  }
}

// Started in a folder that was removed since: start-up goes on with no
// current folder. A script named by its whole path runs in its own folder;
// one named by a relative path cannot be opened; the console opens, and
// what-dir cannot open the folder until one is entered.
TEST(KivScript, StartsInAFolderThatWasRemoved) {
  test::TempDir base("kiv-removed-");
  ASSERT_FALSE(base.path().empty());
  std::ofstream(base.path() + "/s.kiv") << "Kiv []\nprint what-dir = system/script/path\n";
  const std::string gone = base.path() + "/gone";
  auto run_there = [&](const std::vector<std::string>& args, const std::string& input) {
    std::filesystem::create_directory(gone);
    test::KivRunOptions options;
    options.dir = gone;
    options.remove_dir = true;
    options.has_input_text = true;
    options.input_text = input;
    return test::run_kiv_with(args, options);
  };
  test::KivRun whole = run_there({base.path() + "/s.kiv"}, "");
  EXPECT_EQ(whole.output, "true\n");
  EXPECT_EQ(whole.errors, "");
  EXPECT_EQ(whole.status, 0);

  test::KivRun relative = run_there({"s.kiv"}, "");
  EXPECT_EQ(relative.output, "");
  EXPECT_EQ(relative.errors, "*** Access Error: cannot open: %s.kiv\n*** Where: read\n*** Near : none\n");
  EXPECT_EQ(relative.status, 1);

  test::KivRun console =
      run_there({}, "print none? system/options/path\nwhat-dir\ncd %" + base.path() + "\nprint what-dir\n");
  EXPECT_EQ(console.output,
            "--== Kiv 0.6.6 ==-- \nType HELP for starting information. \n\ntrue\n"
            "*** Access Error: cannot open: %./\n*** Where: do\n*** Near : what-dir \n\n== %" +
                base.path() + "/\n" + base.path() + "/\n");
  EXPECT_EQ(console.errors, "");
  EXPECT_EQ(console.status, 0);
}

TEST(KivScript, WithoutAScriptTheConsoleRuns) {
  test::KivRun run = test::run_kiv({});
  EXPECT_EQ(run.output, "--== Kiv 0.6.6 ==-- \nType HELP for starting information. \n\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// The text of the first fenced block of [markdown] that opens with the line
// [fence], after [from]; its end goes to [*end]. "" when there is none.
std::string fenced_block(const std::string& markdown, const std::string& fence, size_t from, size_t* end) {
  const size_t open = markdown.find("\n" + fence + "\n", from);
  if (open == std::string::npos) return "";
  const size_t start = open + fence.size() + 2;
  const size_t close = markdown.find("\n```\n", start - 1);
  if (close == std::string::npos) return "";
  *end = close + 5;
  return markdown.substr(start, close + 1 - start);
}

// The README's example is docs/example.kiv as it stands, and the output it
// shows is what a run with the arguments it shows prints: a change to the
// language, the library or the README that parts them fails here.
TEST(KivScript, ReadmeExampleRunsAsShown) {
  const std::string root = std::string(KIV_SOURCE_DIR) + "/";
  const std::string readme = test::read_file(root + "README.md");
  const std::string script = test::read_file(root + "docs/example.kiv");
  ASSERT_FALSE(script.empty());
  size_t after_script = 0, after_output = 0;
  EXPECT_EQ(fenced_block(readme, "```kiv", 0, &after_script), script);
  const std::string command = "`build/kiv docs/example.kiv one \"two words\"` prints:";
  const size_t shown = readme.find(command, after_script);
  ASSERT_NE(shown, std::string::npos) << command;
  const std::string output = fenced_block(readme, "```text", shown, &after_output);
  ASSERT_FALSE(output.empty());
  test::KivRun run = test::run_kiv({root + "docs/example.kiv", "one", "two words"});
  EXPECT_EQ(run.output, output);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// Each example of docs/language.md's tour, a ```kiv block, is followed at
// once by a ```text block of what it prints: each runs as a script of its
// own, after a `Kiv []` header, in a fresh folder, and prints exactly that.
TEST(KivScript, LanguageTourRunsAsShown) {
  const std::string doc = test::read_file(std::string(KIV_SOURCE_DIR) + "/docs/language.md");
  test::TempDir dir;
  const std::string script = dir.path() + "/example.kiv";
  int examples = 0;
  size_t at = 0;
  for (;;) {
    size_t after_code = 0;
    const std::string code = fenced_block(doc, "```kiv", at, &after_code);
    if (code.empty()) break;
    examples++;
    const std::string first_line = code.substr(0, code.find('\n'));
    ASSERT_EQ(doc.compare(after_code, 9, "\n```text\n"), 0)
        << "no output shown after the example " << first_line;
    const std::string output = fenced_block(doc, "```text", after_code, &at);
    std::ofstream(script, std::ios::binary) << "Kiv []\n" << code;
    const test::KivRun run = test::run_kiv({script}, dir.path());
    EXPECT_EQ(run.output, output) << "the example " << first_line;
    EXPECT_EQ(run.errors, "") << "the example " << first_line;
    EXPECT_EQ(run.status, 0) << "the example " << first_line;
  }
  EXPECT_GT(examples, 0) << "docs/language.md shows no example";
}

}  // namespace
}  // namespace kiv
