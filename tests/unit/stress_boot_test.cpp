// Start-up under the collector's stress mode: the stress build collects at
// every allocation of a script's run but skips start-up, which is the same
// in every run, unless KIV_GC_STRESS_BOOT asks; this runs it once that way,
// from the boot image and from the library's text, then library calls and
// reads of bodies that start-up left waiting in the image (each decoded at
// that first call or read, a body handed out parted from the one run).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "run_kiv.h"
#include "temp_dir.h"

namespace kiv {
namespace {

TEST(StressBoot, StartUpUnderStressFromImageAndText) {
  test::TempDir dir("kiv-stress-boot-");
  std::ofstream(dir.path() + "/s.kiv")
      << "Kiv []\nprint length? words-of system/words\n"
         "clear body-of :pad\n"
         "print [7 // 2 mold pad \"a\" 2 mold replace/all \"abab\" \"b\" \"x\"]\n"
         "print [length? mold :load-csv length? save/as none :rejoin 'kivbin]\n";
  for (const char* text : {"KIV_BOOT_FROM_TEXT", "KIV_BOOT_FROM_TEXT=1"}) {
    test::KivRun r = test::run_kiv({dir.path() + "/s.kiv"}, dir.path(), {"KIV_GC_STRESS_BOOT=1", text});
    EXPECT_EQ(r.status, 0) << text << "\n" << r.errors;
    EXPECT_GT(std::stoi(r.output.empty() ? "0" : r.output), 100) << r.output;
    EXPECT_NE(r.output.find("\n1 \"a \" \"axax\"\n"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace kiv
