// Whole runs of kiv writing to files, pipes and FIFOs: appends that other
// writers and unseekable targets keep whole, and writes that fail after the
// open (a full disk, a reader gone, a file-size limit) as errors that say
// why, or, on standard output, as the end a print into it gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_kiv.h"
#include "temp_dir.h"

namespace kiv {
namespace {

// Writes the script [body] (its header added) as [name] into [dir]; its path.
std::string put_script(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "Kiv []\n" << body;
  return path;
}

// An append writes at the end as it is at each write, and seeks nowhere: a
// pipe or a FIFO takes it as a file does.
TEST(FileWrites, AppendsReachPipesAndFifos) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Both ends held here: kiv's open finds a reader, and what it wrote waits
  // in the FIFO until it has ended.
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const struct {
    const char* target;
    const char* where;  // what shows the lines: "output", "errors" or "fifo"
  } kCases[] = {
      {"%/dev/stdout", "output"},
      {"%/dev/stderr", "errors"},
      {"%fifo", "fifo"},
  };
  for (const auto& c : kCases) {
    const std::string target = c.target;
    const std::string script = put_script(dir.path(), "append.kiv",
                                          "write/append " + target + " {a^/}\nwrite/append/binary " + target +
                                              " #{620A}\nwrite/append/lines " + target + " [c]\n");
    test::KivRunOptions options;
    options.dir = dir.path();
    test::KivRun run = test::run_kiv_with({script}, options);
    char buffer[64];
    const ssize_t n = read(held, buffer, sizeof buffer);
    const std::string in_fifo = n > 0 ? std::string(buffer, size_t(n)) : "";
    const std::string& shown = std::string(c.where) == "output"   ? run.output
                               : std::string(c.where) == "errors" ? run.errors
                                                                  : in_fifo;
    EXPECT_EQ(shown, "a\nb\nc\n") << c.target << "\n" << run.errors;
    EXPECT_EQ(run.status, 0) << c.target;
  }
  close(held);
}

// Three kivs append to one log at once, each line in one write (its end
// written by /lines too): every line of each is there once, whole. They
// start appending together, each once the others' marks exist.
TEST(FileWrites, ConcurrentAppendersLoseNothing) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<std::string> tags = {"a", "b", "c"};
  // How each writes its line [line].
  const std::map<std::string, std::string> writes = {
      {"a", "write/append %shared.log rejoin [line newline]"},
      {"b", "write/append/lines %shared.log line"},
      {"c", "write/append/lines %shared.log reduce [line]"},
  };
  std::vector<std::string> scripts;
  for (const std::string& tag : tags)
    scripts.push_back(
        put_script(dir.path(), tag + ".kiv",
                   "write %" + tag +
                       ".ready {}\n"
                       "until [all [exists? %a.ready exists? %b.ready exists? %c.ready]] [wait 0.001]\n"
                       "repeat i 2000 [line: rejoin [{" +
                       tag + " line } i] " + writes.at(tag) + "]\n"));
  std::vector<test::KivRun> runs(tags.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tags.size(); i++)
    threads.emplace_back([&, i] {
      test::KivRunOptions options;
      options.dir = dir.path();
      runs[i] = test::run_kiv_with({scripts[i]}, options);
    });
  for (std::thread& t : threads) t.join();
  for (const test::KivRun& run : runs) EXPECT_EQ(run.status, 0) << run.errors;

  std::multiset<std::string> expected, got;
  for (const std::string& tag : tags)
    for (int i = 1; i <= 2000; i++) expected.insert(tag + " line " + std::to_string(i));
  std::istringstream log(test::read_file(dir.path() + "/shared.log"));
  for (std::string line; std::getline(log, line);) got.insert(line);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Standard output whose reader went away ends the run quietly with 141,
// whichever word wrote into it, also as the file %/dev/stdout; another
// failure of a write to it as a named file is the write's own error, with
// the reason. A pipe that is not standard output is an ordinary error.
TEST(FileWrites, StandardOutputsReaderGoneEndsWith141WhateverWroteIt) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  using test::KivOutput;
  const struct {
    const char* code;
    KivOutput output;
    int status;
    const char* errors;  // the first line of standard error
  } kCases[] = {
      {"print {x}", KivOutput::kBrokenPipe, 141, ""},
      {"write-stdout {x}", KivOutput::kBrokenPipe, 141, ""},
      {"write %/dev/stdout {x}", KivOutput::kBrokenPipe, 141, ""},
      {"write/append %/dev/stdout {x}", KivOutput::kBrokenPipe, 141, ""},
      {"write/lines %/dev/stdout [x y]", KivOutput::kBrokenPipe, 141, ""},
      {"write/binary %/dev/stdout append/dup #{} #{41} 1000000", KivOutput::kBrokenPipe, 141, ""},
      {"try [write/binary %/dev/stdout #{41}]", KivOutput::kBrokenPipe, 141, ""},
      {"write %/dev/stdout {x}", KivOutput::kDevFull, 1,
       "*** Access Error: cannot open: %/dev/stdout \"No space left on device\""},
  };
  for (const auto& c : kCases) {
    const std::string script = put_script(dir.path(), "out.kiv", std::string(c.code) + "\nquit/return 3\n");
    test::KivRunOptions options;
    options.output = c.output;
    test::KivRun run = test::run_kiv_with({script}, options);
    EXPECT_EQ(run.status, c.status) << c.code;
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), c.errors) << c.code;
  }
}

// A write past the file-size limit (ulimit -f) is no fault: the error
// cannot-open with the file and the reason, which try catches, and the run
// goes on. A child still meets the limit as SIGXFSZ's default action, its
// end.
TEST(FileWrites, AFileSizeLimitIsAnErrorTheScriptCatches) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string script = put_script(dir.path(), "big.kiv",
                                        "b: append/dup #{} #{00} 2000000\n"
                                        "e: try [write %big.bin b]\n"
                                        "print [e/id e/arg1 e/arg2 size? %big.bin]\n"
                                        "e: try [write/append %big.bin b]\n"
                                        "print [e/id e/arg2 size? %big.bin]\n"
                                        "print call/shell/wait {head -c 2000000 /dev/zero > child.bin}\n"
                                        "print {still running}\n"
                                        "write %big.bin b\n");
  test::KivRunOptions options;
  options.dir = dir.path();
  options.file_size = 1000 * 1024;
  test::KivRun run = test::run_kiv_with({script}, options);
  EXPECT_EQ(run.output,
            "cannot-open big.bin File too large 1024000\n"
            "cannot-open File too large 1024000\n" +
                std::to_string(128 + SIGXFSZ) + "\nstill running\n");
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')),
            "*** Access Error: cannot open: %big.bin \"File too large\"");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace kiv
