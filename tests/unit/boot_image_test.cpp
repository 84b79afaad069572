// The boot image: kiv-bootgen makes the same bytes from the same sources and
// refuses a source it cannot carry; start-up from the image leaves the state
// start-up from the text leaves; data that is not an image ends the process.
#include "library/boot_image.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "eval_test.h"
#include "evaluator/base_env.h"
#include "evaluator/interpreter.h"
#include "kiv_test.h"
#include "library/boot_load.h"
#include "library/routines.h"
#include "run_kiv.h"
#include "runtime/checksums.h"
#include "runtime/stack.h"
#include "services/kivbin.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> library_sources() {
  std::vector<std::string> out;
  std::stringstream list(KIV_LIBRARY_SOURCES);
  for (std::string s; std::getline(list, s, '|');) out.push_back(s);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

test::KivRun bootgen(const fs::path& dir, const std::vector<std::string>& sources) {
  std::vector<std::string> args = {(dir / "kiv.boot").string(), (dir / "boot_image.cpp").string(),
                                   (dir / "boot_literals.h").string()};
  args.insert(args.end(), sources.begin(), sources.end());
  test::KivRunOptions options;
  options.program = KIV_BOOTGEN;
  return test::run_kiv_with(args, options);
}

// Runs kiv-bootgen over the one [source] in [dir] and decodes its image,
// as start-up does, into the block [target].
void bootgen_and_load(const fs::path& dir, const fs::path& source, const Cell* target) {
  test::KivRun run = bootgen(dir, {source.string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::string image = read_file(dir / "kiv.boot");
  const std::vector<uint8_t> bytes(image.begin(), image.end());
  ASSERT_EQ(test::catch_error([&] { boot_data_load(bytes.data(), bytes.size(), target); }), test::kNoError);
}

struct TempDir {
  fs::path path;
  explicit TempDir(const char* name) {
    path = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Runs [load] in a child process whose standard output is a pipe, and
// returns what it wrote there and how it ended: a load that ends the
// process must not end the tests.
template <class F>
std::pair<int, std::string> in_child(F&& load) {
  int out[2];
  if (pipe(out) != 0) return {-1, "pipe failed"};
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    StackSave save;
    load(block_push_only(1));
    _exit(99);  // not reached
  }
  close(out[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, said};
}

TEST(BootImage, SameSourcesGiveTheSameBytes) {
  TempDir a("kiv-bootgen-a"), b("kiv-bootgen-b");
  for (const fs::path& dir : {a.path, b.path}) {
    test::KivRun run = bootgen(dir, library_sources());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
  }
  std::string image = read_file(a.path / "kiv.boot");
  ASSERT_GT(image.size(), 8u);
  EXPECT_EQ(image.substr(0, 6), "KIVBIN");
  EXPECT_EQ(image, read_file(b.path / "kiv.boot"));
  EXPECT_EQ(read_file(a.path / "boot_image.cpp"), read_file(b.path / "boot_image.cpp"));
  EXPECT_EQ(read_file(a.path / "boot_literals.h"), read_file(b.path / "boot_literals.h"));
#ifdef KIV_BOOT_IMAGE_ON
  EXPECT_EQ(image, read_file(KIV_BOOT_IMAGE_FILE));
#endif
}

TEST(BootImage, BootgenRefusesWhatItCannotCarry) {
  TempDir dir("kiv-bootgen-bad");
  struct Case {
    const char* text;
    const char* says;  // in the report, after the file's name
  } kCases[] = {
      {"Kiv []\nx: 1\ny: [2\n", "(line 3)"},  // a syntax error: its line
      {"Kiv []\n\nz: #[bad\n", "(line 3)"},   // a malformed construct
      {"x: 1\n", "does not begin with its Kiv header"},
      {"Kiv []\nf: :print\n", ""},  // fine: words only, no value is made
      // An object made ahead with copy, which the source then changes.
      {"Kiv []\nbootgen-o: make object! [a: copy \"x\"]\ncopy: 5\n", "copy changes while the source runs"},
  };
  for (const Case& c : kCases) {
    fs::path source = dir.path / "lib.kiv";
    std::ofstream(source, std::ios::binary) << c.text;
    test::KivRun run = bootgen(dir.path, {source.string()});
    if (*c.says == 0) {
      EXPECT_EQ(run.status, 0) << c.text << run.errors;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_NE(run.errors.find(source.string() + ": "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
  }
  test::KivRun missing = bootgen(dir.path, {(dir.path / "absent.kiv").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("absent.kiv: cannot be read"), std::string::npos) << missing.errors;
}

// A function whose spec names a type the library makes is left to the code
// (start-up checks a defined function's spec before any library code runs);
// one over the base environment's types is defined by the image.
TEST(BootImage, DefinitionsNameOnlyBaseTypes) {
  base_environment_init();
  TempDir dir("kiv-bootgen-types");
  fs::path source = dir.path / "lib.kiv";
  std::ofstream(source, std::ios::binary) << "Kiv []\nbootgen-t!: make typeset! [integer!]\n"
                                             "bootgen-f: func [x [bootgen-t!]] [x]\n"
                                             "bootgen-g: func [x [integer! block!]] [x]\n";
  StackSave save;
  Cell* target = block_push_only(1);
  ASSERT_NO_FATAL_FAILURE(bootgen_and_load(dir.path, source, target));
  EXPECT_EQ(test::eval_mold("value? 'bootgen-f"), "false");
  EXPECT_EQ(test::eval_mold("bootgen-g 7"), "7");
  // The literals: the source's code without bootgen-g's definition, the
  // routines' specs and the (here empty) block of objects start-up finishes.
  ASSERT_EQ(block_total_length(target), 3);
  EXPECT_EQ(test::mold(*block_cell_at(target, 0)),
            "[Kiv []\nbootgen-t!: make typeset! [integer!]\nbootgen-f: func [x [bootgen-t!]] [x]]");
}

// Objects the image makes: a plain body becomes the object in the code; any
// other comes with its words and its bound body (its plain functions and
// objects made already), which start-up runs before the code that follows.
TEST(BootImage, ObjectsComeMadeOrWithTheirBodiesBound) {
  base_environment_init();
  routines_init();  // _make-object-run
  TempDir dir("kiv-bootgen-objects");
  fs::path source = dir.path / "lib.kiv";
  std::ofstream(source, std::ios::binary)
      << "Kiv []\n"
         "bootgen-p: make object! [a: 1 b: [x y] f: func [] [a] inner: make object! [c: \"s\" g: func [] "
         "[c]]]\n"
         "bootgen-q: make object! [\n"
         "  n: 1 + 2 list: [1 2] same: list g: func [x [integer!]] [n + x] sub: make object! [k: 7]\n"
         "  h: func [] [sub/k]\n"
         "  deep: make object! [m: n * 2 f: func [] [m + n]]\n"
         "  make object! [set 'bootgen-s n + 10]\n"
         "  set 'bootgen-t func [] [n]\n"
         "  list/1: make object! [j: n + 1]\n"
         "]\n"
         "make object! [set 'bootgen-r 5]\n"
         "bootgen-after: bootgen-r + 1\n";
  StackSave save;
  Cell* target = block_push_only(1);
  ASSERT_NO_FATAL_FAILURE(bootgen_and_load(dir.path, source, target));
  // The code, the routines' specs, the objects start-up finishes.
  ASSERT_EQ(block_total_length(target), 3);
  Cell* code = stack_push_value(*block_cell_at(target, 0));
  ASSERT_EQ(block_total_length(code), 4);
  EXPECT_TRUE(block_cell_at(code, 3)->is(kTypeObject));
  Cell* deferred = stack_push_value(*block_cell_at(target, 2));
  ASSERT_EQ(block_total_length(deferred), 8);
  EXPECT_EQ(test::mold(*block_cell_at(deferred, 7)),
            "[\n    make object! [\n    ]\n    bootgen-after: bootgen-r + 1\n]");
  EXPECT_NE(test::mold(*block_cell_at(deferred, 2)).find("g: pick [func [x [integer!]][n + x]] 1"),
            std::string::npos);
  // Objects made inside it come made too, their bodies run by a routine.
  EXPECT_NE(test::mold(*block_cell_at(deferred, 2)).find("deep: _make-object-run make object! ["),
            std::string::npos);
  EXPECT_NE(test::mold(*block_cell_at(deferred, 2)).find("\n    _make-object-run make object! ["),
            std::string::npos);
  EXPECT_NE(test::mold(*block_cell_at(deferred, 2)).find("set 'bootgen-t pick [func [][n]] 1"),
            std::string::npos);
  EXPECT_NE(test::mold(*block_cell_at(deferred, 2)).find("list/1: _make-object-run make object! ["),
            std::string::npos);
  // Run as start-up runs it.
  code->set_head(2);
  Cell* out = stack_push();
  ASSERT_EQ(do_block(code, out), kStatusOk);
  for (int32_t k = 0; k < 8; k += 4) {
    Cell* object = stack_push_value(*block_cell_at(deferred, k + 1));
    Cell* body = stack_push_value(*block_cell_at(deferred, k + 2));
    Cell* rest = stack_push_value(*block_cell_at(deferred, k + 3));
    ErrorId e = test::catch_error([&] { object_make_run(object, body); });
    ASSERT_EQ(e, test::kNoError) << error_info(e).word;
    ASSERT_EQ(do_block(rest, out), kStatusOk);
  }
  struct Case {
    const char* code;
    const char* value;
  } kCases[] = {
      {"bootgen-p/f", "1"},
      {"bootgen-p/inner/g", "\"s\""},
      {"same? bootgen-p do bind [self] bootgen-p", "true"},
      {"bootgen-p/b", "[x y]"},
      {"bootgen-q/g 4", "7"},
      {"bootgen-q/h", "7"},
      {"same? bootgen-q/list bootgen-q/same", "true"},
      {"same? bootgen-q do bind [self] bootgen-q", "true"},
      {"same? bootgen-q/sub do bind [self] bootgen-q/sub", "true"},
      {"bootgen-q/n: 10 bootgen-q/g 1", "11"},
      {"reduce [bootgen-r bootgen-after]", "[5 6]"},
      // Made with n at 3; f reads the n of now.
      {"reduce [bootgen-q/deep/m bootgen-q/deep/f bootgen-s bootgen-t bootgen-q/list/1/j]", "[6 16 13 10 4]"},
      {"same? bootgen-q/deep do bind [self] bootgen-q/deep", "true"},
  };
  for (const Case& c : kCases) EXPECT_EQ(test::eval_mold(c.code), c.value) << c.code;
  // Class ids the image gave are not handed out again.
  Cell* fresh = nullptr;
  ASSERT_EQ(test::evaluate("make object! [z: 1]", &fresh), kStatusOk);
  Cell* p = stack_push_value(*block_cell_at(code, 3));
  EXPECT_GT(object_class(fresh), object_class(p));
  EXPECT_GT(object_class(fresh), object_class(block_cell_at(deferred, 1)));
}

// Start-up from the image and from the text: the same global words with the
// same values (mold/all: library specs and bodies included) and every word
// of every function bound to the same context.
TEST(BootImage, ImageAndTextStartUpsLeaveTheSameState) {
#ifndef KIV_BOOT_IMAGE_ON
  GTEST_SKIP() << "built to start up from text";
#endif
  const std::string script = std::string(KIV_SOURCE_DIR) + "/tests/scripts/boot/state.kiv";
  // One home for both runs: the console's settings paths are part of the state.
  char home[] = "/tmp/kiv-boot-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  const std::string home_env = std::string("HOME=") + home;
  test::KivRun image = test::run_kiv({script}, "", {"KIV_BOOT_FROM_TEXT", "APPDATA", home_env});
  test::KivRun text = test::run_kiv({script}, "", {"KIV_BOOT_FROM_TEXT=1", "APPDATA", home_env});
  std::error_code ignored;
  fs::remove_all(home, ignored);
  ASSERT_EQ(image.status, 0) << image.errors;
  ASSERT_EQ(text.status, 0) << text.errors;
  EXPECT_EQ(image.errors, "");
  EXPECT_GT(image.output.size(), 10000u);
  EXPECT_NE(image.output.find("\nsplit func ["), std::string::npos);
  EXPECT_NE(image.output.find("  binding:"), std::string::npos);
  if (image.output != text.output) {
    // The first line that differs says more than two long texts.
    std::istringstream a(image.output), b(text.output);
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
    }
    FAIL() << "image: " << la.substr(0, 400) << "\ntext:  " << lb.substr(0, 400);
  }
}

// The image's plain function bodies wait in it: the first call, or the first
// read of the body, decodes one to what decoding it with its function gives.
// A body opening with a block (event words, read without a call) does not
// wait.
TEST(BootImage, BodiesWaitUntilTheirFirstCallOrRead) {
  base_environment_init();
  TempDir dir("kiv-bootgen-waiting");
  fs::path source = dir.path / "lib.kiv";
  std::ofstream(source, std::ios::binary)
      << "Kiv []\n"
         "bootgen-w1: func [x] [x + 1]\n"
         "bootgen-w3: func [event] [[call return] event]\n"
         "bootgen-o: make object! [n: 5 get-n: func [] [n] me: func [] [self]]\n"
         "bootgen-w2: func [x /local y] [y: x * 2 reduce [x y #\"c\" \"s\" 1.5 'w]]\n";
  test::KivRun run = bootgen(dir.path, {source.string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string image = read_file(dir.path / "kiv.boot");
  // The bytes stay where they are for the process's life, as the image's do.
  static std::vector<std::vector<uint8_t>> kept;
  kept.emplace_back(image.begin(), image.end());
  const std::vector<uint8_t>& bytes = kept.back();
  StackSave save;
  Cell* target = block_push_only(1);
  ASSERT_EQ(test::catch_error([&] {
              boot_image_load(bytes.data(), bytes.size(), crc32_of(bytes.data(), bytes.size()), target);
            }),
            test::kNoError);
  Cell* code = stack_push_value(*block_cell_at(target, 0));
  code->set_head(2);
  ASSERT_EQ(do_block(code, stack_push()), kStatusOk);
  auto waiting = [](const char* path) {
    StackSave probe;
    Cell* v = nullptr;
    EXPECT_EQ(test::evaluate(std::string("get/any '") + path, &v), kStatusOk);
    return function_body_waiting_q(v);
  };
  auto method_waiting = [](const char* word) {
    StackSave probe;
    Cell* v = nullptr;
    EXPECT_EQ(test::evaluate(std::string("get/any in bootgen-o '") + word, &v), kStatusOk);
    return function_body_waiting_q(v);
  };
  EXPECT_TRUE(waiting("bootgen-w1"));
  EXPECT_TRUE(waiting("bootgen-w2"));
  EXPECT_FALSE(waiting("bootgen-w3"));
  EXPECT_TRUE(method_waiting("get-n"));
  EXPECT_TRUE(method_waiting("me"));
  EXPECT_EQ(test::eval_mold("bootgen-w1 4"), "5");
  EXPECT_FALSE(waiting("bootgen-w1"));
  // Read first: mold and body-of decode it.
  EXPECT_EQ(test::eval_mold("mold :bootgen-w2"),
            "{func [x /local y][y: x * 2 reduce [x y #\"c\" \"s\" 1.5 'w]]}");
  EXPECT_FALSE(waiting("bootgen-w2"));
  EXPECT_EQ(test::eval_mold("bootgen-w2 3"), "[3 6 #\"c\" \"s\" 1.5 w]");
  EXPECT_EQ(test::eval_mold("bootgen-w3 'call"), "call");
  // A method's words take the object's context, self included.
  EXPECT_EQ(test::eval_mold("reflect get in bootgen-o 'get-n 'body"), "[n]");
  EXPECT_FALSE(method_waiting("get-n"));
  EXPECT_EQ(test::eval_mold("bootgen-o/n: 7 bootgen-o/get-n"), "7");
  EXPECT_EQ(test::eval_mold("same? bootgen-o bootgen-o/me"), "true");
}

// The image is checked whole at start-up: a byte changed anywhere, a body
// left to wait included, ends the load, not a later call.
TEST(BootImage, ChangedImageEndsTheLoad) {
  TempDir dir("kiv-bootgen-changed");
  fs::path source = dir.path / "lib.kiv";
  std::ofstream(source, std::ios::binary) << "Kiv []\nbootgen-c: func [x] [x + 1 x + 2 x + 3]\n";
  test::KivRun run = bootgen(dir.path, {source.string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string image = read_file(dir.path / "kiv.boot");
  std::vector<uint8_t> bytes(image.begin(), image.end());
  const uint32_t crc = crc32_of(bytes.data(), bytes.size());
  // The last byte lies in the body, the last definition's: 3, now 4.
  ASSERT_EQ(bytes.back(), 0x83);
  bytes.back() = 0x84;
  auto [status, said] =
      in_child([&](Cell* target) { boot_image_load(bytes.data(), bytes.size(), crc, target); });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(said, "Error: Kivbin boot image corrupted!\n");
}

// What a library function shows, returns and raises, with its body decoded
// at its first call or read (the image) and at start-up (the text).
TEST(BootImage, LibraryBodiesReadTheSameBeforeAndAfterTheirFirstCall) {
  const std::string script = std::string(KIV_SOURCE_DIR) + "/tests/scripts/boot/first_call.kiv";
  test::KivRun image = test::run_kiv({script}, "", {"KIV_BOOT_FROM_TEXT"});
  test::KivRun text = test::run_kiv({script}, "", {"KIV_BOOT_FROM_TEXT=1"});
  ASSERT_EQ(image.status, 0) << image.errors;
  EXPECT_EQ(image.errors, "");
  EXPECT_NE(image.output.find("id: 'zero-divide"), std::string::npos) << image.output;
  EXPECT_NE(image.output.find("id: 'invalid-arg"), std::string::npos) << image.output;
  EXPECT_NE(image.output.find("\"x1y\""), std::string::npos) << image.output;
  EXPECT_EQ(image.output, text.output);
  EXPECT_EQ(image.status, text.status);
  EXPECT_EQ(image.errors, text.errors);
}

TEST(BootImage, TimesSayWhichSourcesStartUpRead) {
  test::KivRun image = test::run_kiv({std::string(KIV_SOURCE_DIR) + "/tests/scripts/immunity/sub.kiv"}, "",
                                     {"KIV_BOOT_TIMES=1", "KIV_BOOT_FROM_TEXT"});
#ifdef KIV_BOOT_IMAGE_ON
  EXPECT_NE(image.errors.find("from the boot image"), std::string::npos) << image.errors;
#else
  EXPECT_NE(image.errors.find("from the text"), std::string::npos) << image.errors;
#endif
  test::KivRun text = test::run_kiv({std::string(KIV_SOURCE_DIR) + "/tests/scripts/immunity/sub.kiv"}, "",
                                    {"KIV_BOOT_TIMES=1", "KIV_BOOT_FROM_TEXT=1"});
  EXPECT_NE(text.errors.find("from the text"), std::string::npos) << text.errors;
}

// Boot data that is not KIVBIN, or whose compressed payload does not
// inflate, ends the process with status 1 and its message on standard output.
TEST(BootImage, DataThatIsNotAnImageEndsTheProcess) {
  struct Case {
    std::vector<uint8_t> data;
    const char* message;
  } kCases[] = {
      {{'K', 'I', 'V', 'B', 'I', 'X', 2, 1, 0, 0}, "Error: Not a Kivbin file!\n"},
      {{'K', 'I', 'V'}, "Error: Not a Kivbin file!\n"},
      {{'K', 'I', 'V', 'B', 'I', 'N', 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},
       "Error: Kivbin compressed data corrupted!\n"},
  };
  for (const Case& c : kCases) {
    auto [status, said] =
        in_child([&](Cell* target) { boot_data_load(c.data.data(), c.data.size(), target); });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, c.message);
  }
}

}  // namespace
}  // namespace kiv
