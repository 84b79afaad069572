// Names and paths from the OS that are not UTF-8, in whole kiv runs: a byte
// that is not part of valid UTF-8 comes in as U+DC00 + byte and goes out as
// that byte, so kiv starts in such a folder and a listed name opens,
// renames and deletes its own file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_kiv.h"
#include "temp_dir.h"

namespace kiv {
namespace {

TEST(OsNames, ScriptRunsInAFolderWhoseNamesAreNotUtf8) {
  test::TempDir base("kiv-names-");
  ASSERT_FALSE(base.path().empty());
  const std::string dir = base.path() + "/d\xFE";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::ofstream(dir + "/f\xFFx") << "hello";
  std::ofstream(dir + "/s.kiv") << R"kiv(Kiv []
names: read %./
print mold names
f: first names
print f
print read f
print [rename f %g.txt  rename %g.txt f]
made: to file! rejoin ["h" to char! 56574]
write made "made"
print mold sort read %./
print equal? f load mold f
print mold system/options/args
print what-dir
print [delete f  delete made]
print mold read %./
read %"gone^(DCFF)"
)kiv";
  // The script named by its path, in a folder that is not UTF-8 either.
  test::KivRun run = test::run_kiv({dir + "/s.kiv", "arg\xFD"}, base.path());
  EXPECT_EQ(run.output,
            "[%\"f^(DCFF)x\" %s.kiv]\n"
            "f\xFFx\n"
            "hello\n"
            "true true\n"
            "[%\"f^(DCFF)x\" %\"h^(DCFE)\" %s.kiv]\n"
            "true\n"
            "[\"arg^(DCFD)\"]\n" +
                dir + "/\n" +
                "true true\n"
                "[%s.kiv]\n");
  // The error names the file, escaped as a mold writes it.
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), "*** Access Error: cannot open: %\"gone^(DCFF)\"");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir + "/s.kiv"));

  // Started in such a folder, with a relative script.
  std::ofstream(dir + "/p.kiv") << "Kiv []\nprint 1 + 2\nprint mold what-dir = system/options/path\n";
  test::KivRun here = test::run_kiv({"p.kiv"}, dir);
  EXPECT_EQ(here.output, "3\ntrue\n");
  EXPECT_EQ(here.errors, "");
  EXPECT_EQ(here.status, 0);
}

}  // namespace
}  // namespace kiv
