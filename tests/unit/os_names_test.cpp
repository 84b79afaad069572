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

// On Linux "/" is the only separator of a path and there are no drives: a
// colon or a backslash in a folder's or a script's name is a character like
// any other, wherever the name comes from.
TEST(OsNames, PathsAreTakenAsTheSystemGivesThem) {
  test::TempDir base("kiv-paths-");
  ASSERT_FALSE(base.path().empty());
  namespace fs = std::filesystem;

  // Started in a time-stamped folder: the current folder, do and change-dir.
  const std::string stamped = base.path() + "/bk-2026-12-13T10:00";
  ASSERT_TRUE(fs::create_directory(stamped));
  std::ofstream(stamped + "/sibling.kiv") << "Kiv []\nprint \"sibling\"\n";
  std::ofstream(stamped + "/main.kiv") << R"kiv(Kiv []
do %sibling.kiv
print mold last split-path what-dir
print what-dir = to file! get-current-dir
change-dir %.. change-dir %bk-2026-12-13T10:00
print exists? %sibling.kiv
)kiv";
  test::KivRun run = test::run_kiv({"main.kiv"}, stamped);
  EXPECT_EQ(run.output, "sibling\n%bk-2026-12-13T10:00/\ntrue\ntrue\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);

  // Scripts named with a colon or a backslash, as the command line gives
  // them; the script's folder (system/script/path) is the one it runs in,
  // however the name reached it.
  ASSERT_TRUE(fs::create_directory(base.path() + "/bk-10:00"));
  const std::string prints_itself =
      "Kiv []\nprint mold system/options/script\nprint system/script/path = what-dir\n";
  for (const char* name : {"bk-10:00/main.kiv", "we\\ird.kiv", "C:x.kiv"})
    std::ofstream(base.path() + "/" + name) << prints_itself;
  const struct {
    const char* arg;
    const char* output;
  } kScripts[] = {
      {"bk-10:00/main.kiv", "%bk-10:00/main.kiv\ntrue\n"},
      {"we\\ird.kiv", "%\"we\\ird.kiv\"\ntrue\n"},
      {"C:x.kiv", "%C:x.kiv\ntrue\n"},
  };
  for (const auto& c : kScripts) {
    test::KivRun script = test::run_kiv({c.arg}, base.path());
    EXPECT_EQ(script.output, c.output) << c.arg;
    EXPECT_EQ(script.errors, "") << c.arg;
    EXPECT_EQ(script.status, 0) << c.arg;
  }

  // In a folder named dx\y, beside a folder dx/y: a path made from the
  // current folder names the folder kiv runs in.
  const std::string backslashed = base.path() + "/dx\\y";
  ASSERT_TRUE(fs::create_directories(base.path() + "/dx/y"));
  ASSERT_TRUE(fs::create_directory(backslashed));
  std::ofstream(backslashed + "/w.kiv") << "Kiv []\nwrite clean-path %out.txt \"x\"\n";
  run = test::run_kiv({"w.kiv"}, backslashed);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::read_file(backslashed + "/out.txt"), "x");
  EXPECT_FALSE(fs::exists(base.path() + "/dx/y/out.txt"));
}

}  // namespace
}  // namespace kiv
