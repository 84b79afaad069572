// Library code calls the functions start-up made: a script's global
// assignments change the script's own words only, and never whether an
// uncaught error is reported or how the process ends; its edits of the
// blocks body-of hands out change what body-of shows, not what they do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_kiv.h"

namespace kiv {
namespace {

const std::string kImmunity = std::string(KIV_SOURCE_DIR) + "/tests/scripts/immunity/";

// Each case runs after a start-up from the boot image (when kiv has one) and
// after one from the library's text.
const std::vector<std::string> kStartUps[] = {{"KIV_BOOT_FROM_TEXT"}, {"KIV_BOOT_FROM_TEXT=1"}};

// Runs the script [name] after each start-up: it prints [output] and ends well.
void expect_runs_well(const char* name, const std::string& output) {
  for (const auto& env : kStartUps) {
    test::KivRun run = test::run_kiv({kImmunity + name}, "", env);
    EXPECT_EQ(run.output, output) << env[0];
    EXPECT_EQ(run.errors, "") << env[0];
    EXPECT_EQ(run.status, 0) << env[0];
  }
}

TEST(LibraryImmunity, LibraryCallsIgnoreTheScriptsWords) {
  expect_runs_well("calls.kiv",
                   "[\"a\" \"b\"]\n"
                   "[1 [2]]\n"
                   "\"a+b+c\"\n"
                   "\"bAb\"\n"
                   "sub ran\n"
                   "unset\n"
                   "3\n"
                   "true\n");
}

TEST(LibraryImmunity, UncaughtErrorsAreReportedWhateverTheScriptSet) {
  for (const auto& env : kStartUps) {
    test::KivRun run = test::run_kiv({kImmunity + "report.kiv"}, "", env);
    EXPECT_EQ(run.output, "before\n");
    EXPECT_EQ(run.errors.substr(0, 41), "*** Math Error: attempt to divide by zero") << run.errors;
    EXPECT_EQ(run.status, 1);
  }
}

TEST(LibraryImmunity, LibraryFunctionsIgnoreEditsOfTheirBodies) {
  expect_runs_well("bodies.kiv",
                   "1\n"
                   "1 1 \"axc\" 3 2\n"
                   "[1 + 2]\n"
                   "[print \"HIJACKED\" 0]\n");
}

}  // namespace
}  // namespace kiv
