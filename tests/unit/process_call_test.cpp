// call and browse: how a command line splits into words, and whole kiv runs,
// each in a fresh directory, that start real programs (sh, cat, printf,
// true) and a stand-in xdg-open placed first on PATH.
#include "services/process_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "run_kiv.h"
#include "temp_dir.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;

using test::read_file;
// A fresh directory removed at the end of the test.
struct TempDir : test::TempDir {
  TempDir() : test::TempDir("kiv-call-") {}
};

// Writes an executable shell script [name] with [body] into [dir].
void write_tool(const std::string& dir, const std::string& name, const std::string& body) {
  std::string file = dir + "/" + name;
  std::ofstream(file) << "#!/bin/sh\n" << body;
  chmod(file.c_str(), 0755);
}

// Runs the script [body] (its header added) in [dir].
test::KivRun run_script(const std::string& dir, const std::string& body,
                        const std::vector<std::string>& env = {}) {
  std::ofstream(dir + "/t.kiv") << "Kiv []\n" << body;
  return test::run_kiv({dir + "/t.kiv"}, dir, env);
}

// ---------------------------------------------------------------- splitting the command

TEST(CommandWords, SplitAsAShellWouldWithoutItsOtherSyntax) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"ls", {"ls"}},
      {"  printf  %s\ta\nb  ", {"printf", "%s", "a", "b"}},
      // Single quotes keep everything, backslashes and double quotes too.
      {R"(sh -c 'exit 3')", {"sh", "-c", "exit 3"}},
      {R"(echo 'a\"b\' c)", {"echo", R"(a\"b\)", "c"}},
      // Double quotes group; a backslash there escapes only " \ $ ` and a line feed.
      {R"(echo "a b" c)", {"echo", "a b", "c"}},
      {R"(echo "a\"b\\c\$d\`e")", {"echo", "a\"b\\c$d`e"}},
      {R"(echo "a\nb\'c")", {"echo", R"(a\nb\'c)"}},
      {"echo \"a\\\nb\"", {"echo", "ab"}},
      {R"(echo "it's")", {"echo", "it's"}},
      // Outside quotes a backslash keeps the next character; before a line
      // feed it joins the lines; at the very end it stays.
      {R"(echo a\ b \'c\' \\ \n)", {"echo", "a b", "'c'", "\\", "n"}},
      {"echo a\\\nb \\\n c", {"echo", "ab", "c"}},
      {R"(echo a\)", {"echo", "a\\"}},
      // Runs side by side make one word; empty quotes make an empty word.
      {R"(x"a b"'c d'e)", {"xa bc de"}},
      {R"(echo "" '' "a""b")", {"echo", "", "", "ab"}},
      // The rest of a shell's syntax is plain text.
      {"$(touch x); y|z *", {"$(touch", "x);", "y|z", "*"}},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<std::string>> words = command_words(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_EQ(*words, c.words) << c.text;
  }
  for (const char* unclosed : {"echo 'a", R"(echo "a)", R"(echo "a\")", R"(echo 'a'")"})
    EXPECT_FALSE(command_words(unclosed)) << unclosed;
}

// ---------------------------------------------------------------- call in whole runs

TEST(Call, ExitStatusesSignalsAndNoZombie) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test::KivRun run = run_script(dir.path(),
                                "print call/wait {true}\n"
                                "print call/wait {false}\n"
                                "print call/wait {sh -c \"exit 3\"}\n"
                                "print call/wait {sh -c \"kill -9 $$\"}\n"
                                "print call/wait {sh -c \"kill -TERM $$\"}\n"
                                "print call/wait {}\n"
                                "print call/console {printf shared}\n"
                                // Not waited for: the process id; it is reaped when it
                                // ends, with no other call to do it.
                                "pid: call {true}\n"
                                "print pid > 0\n"
                                // (waited for up to a minute, as long as a loaded
                                // machine may take to run it; the path is made once,
                                // as an APPEND on the literal in the loop would
                                // lengthen that literal at every turn)
                                "proc: append copy %/proc/ form pid\n"
                                "loop 1200 [if not exists? proc [break] wait 0.05]\n"
                                "print exists? proc\n"
                                // Children not waited for that end while call/wait
                                // waits leave it its own child's status.
                                "loop 5 [call {sleep 0.1}]\n"
                                "print call/wait {sh -c \"sleep 0.3; exit 7\"}\n");
  EXPECT_EQ(run.output, "0\n1\n3\n137\n143\n-1\nshared0\ntrue\nfalse\n7\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Call, CapturedTextBytesAndTheirDecoding) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test::KivRun run = run_script(dir.path(),
                                // CR LF and lone CR become LF; the text is appended at the tail.
                                "out: copy {x} call/output {printf \"a\\r\\nb\\rc\"} out print mold out\n"
                                // A binary! gets the bytes inserted at its head.
                                "b: next #{AABB} call/output {printf \"\\001\\377\"} b print mold head b\n"
                                // Plain mode: bad UTF-8 raises, the target keeps what it had.
                                "out: copy {} print attempt [call/output {printf \"a\\377\"} out]\n"
                                "e: try [call/output {printf \"a\\377\"} out] print [e/type e/id mold out]\n"
                                // /shell: U+FFFD.
                                "out: copy {} call/output/shell {printf 'a\\377b' | cat} out print mold out\n"
                                // The error stream too, into a string! of its own.
                                "e: copy {} call/error {sh -c \"echo oops >&2\"} e print mold e\n"
                                // A string input goes as UTF-8; binary! input from its head.
                                "out: copy {} call/input/output {cat} {é€😀^/} out print mold out\n"
                                "out: copy #{} call/input/output {cat} next #{00FF01} out print mold out\n");
  EXPECT_EQ(run.output,
            "\"xa^/b^/c\"\n"
            "#{AA01FFBB}\n"
            "none\n"
            "access invalid-utf8 \"\"\n"
            "\"a\xEF\xBF\xBD\x62\"\n"
            "\"oops^/\"\n"
            "\"é€😀^/\"\n"
            "#{FF01}\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Call, QuotedWordsAndNoShellUnlessAsked) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_tool(dir.path(), "my prog", "printf '<%s>' \"$@\"\n");
  test::KivRun run =
      run_script(dir.path(),
                 "out: copy {} call/output {printf [%s] \"a b\" c\\\"d \"\" 'e \"f\"'} out print out\n"
                 "print call/wait {sh -c 'exit 3'}\n"
                 // Without /shell a pipe is only words for the program.
                 "out: copy {} call/output {echo a | tr a-z A-Z} out print mold out\n"
                 "out: copy {} call/output/shell {echo a | tr a-z A-Z} out print mold out\n"
                 // A program not found: -1, and the text never reaches a shell.
                 "out: copy {} print call/output {no-such-program-kiv; touch injected} out print mold out\n"
                 "print call/wait {no-such-program-kiv}\n"
                 // Blanks only name no program: -1; a quote not closed raises before anything runs.
                 "print call/wait { \t}\n"
                 "e: try [call/wait {touch 'injected}] print [e/type e/id]\n"
                 "print exists? %injected\n"
                 // A file! command is one path, blanks and all; /shell quotes it.
                 "out: copy {} call/output %\"my prog\" out print out\n"
                 "out: copy {} call/output/shell %\"my prog\" out print out\n");
  EXPECT_EQ(run.output,
            "[a b][c\"d][][e \"f\"]\n"
            "3\n"
            "\"a | tr a-z A-Z^/\"\n"
            "\"A^/\"\n"
            "-1\n\"\"\n"
            "-1\n"
            "-1\n"
            "script invalid-arg\n"
            "false\n"
            "<>\n"
            "<>\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// Whether the process [pid_file] names (its pid as text) is still running:
// there, and not a zombie (one killed after kiv ended waits for init).
bool running(const std::string& pid_file) {
  const std::string pid = std::to_string(std::atoi(read_file(pid_file).c_str()));
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const size_t state = stat.rfind(')');
  return pid != "0" && state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// Waits, for 10 s at the most, until the process [pid_file] names no longer
// runs; true when it does not. A process killed after kiv ended is another's
// to reap, and goes within a moment.
bool ends_soon(const std::string& pid_file) {
  for (int i = 0; i < 1000 && running(pid_file); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !running(pid_file);
}

// Kills the process [pid_file] names when it still runs: nothing a test
// started outlives it, whatever the test found.
void kill_left(const std::string& pid_file) {
  if (running(pid_file)) kill(pid_t(std::atoi(read_file(pid_file).c_str())), SIGKILL);
}

// SIGTERM or SIGHUP sent to kiv while it waits for a child ends the child's
// tree first: SIGTERM, then SIGKILL to what still runs 2 s later; kiv then
// ends by its own signal, and the script goes no further. A SIGINT sent to
// kiv alone gives the tree SIGINT, and 2 s later kills what the child
// started too, re-parented once the child ended (a shell's `&` jobs ignore
// SIGINT); a SIGTERM within those 2 s gives them SIGTERM at once. A child
// started without /wait runs on in every case.
TEST(Call, EndingSignalsEndTheWaitedTree) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Each tool writes the pids of the two processes it starts to $1.a and
  // $1.b, then its own to $1 once it is ready for the signal: once each of
  // them has written its own, so the shell has set SIGINT ignored in it.
  write_tool(dir.path(), "family",
             "sh -c 'echo $$ > '$1'.a; exec sleep 46' &\nsh -c 'echo $$ > '$1'.b; exec sleep 47' &\n"
             "while [ ! -s $1.a ] || [ ! -s $1.b ]; do sleep 0.01; done\necho $$ > $1\nwait\n");
  write_tool(dir.path(), "deaf",
             "trap '' INT TERM HUP\nsleep 48 & echo $! > $1.a\nsh -c 'echo $$ > '$1'.b; exec sleep 49' &\n"
             "while [ ! -s $1.b ]; do sleep 0.01; done\necho $$ > $1\nexec sleep 30\n");
  const struct Case {
    const char* call;
    int signal, second_signal;  // the second 300 ms after the first, when not 0
    int status;
  } cases[] = {
      {"call/wait {./family ready}", SIGTERM, 0, 143},
      {"call/output {./deaf ready} out", SIGHUP, 0, 129},
      {"call/wait {./family ready}", SIGINT, 0, 130},
      {"call/wait {./family ready}", SIGINT, SIGTERM, 143},
  };
  const std::string ready = dir.path() + "/ready";
  for (const Case& c : cases) {
    for (const char* end : {"", ".a", ".b"}) {
      fs::remove(ready + end);
      fs::remove(dir.path() + "/free" + end);
    }
    std::ofstream(dir.path() + "/t.kiv")
        << "Kiv []\nout: copy {}\ncall {./family free}\nprint {start}\nprint " << c.call
        << "\nprint {not reached}\n";
    test::KivRunOptions options;
    options.dir = dir.path();
    options.signal = c.signal;
    options.signal_after_file = ready;
    if (c.second_signal) {
      options.signal_again_ms = 300;
      options.second_signal = c.second_signal;
    }
    test::KivRun run = test::run_kiv_with({"t.kiv"}, options);
    EXPECT_EQ(run.status, c.status) << c.call << " " << c.signal;
    EXPECT_EQ(run.output, "start\n") << c.call << " " << c.signal;
    EXPECT_EQ(run.errors, "") << c.call << " " << c.signal;
    for (const char* end : {"", ".a", ".b"}) {
      EXPECT_TRUE(fs::exists(ready + end)) << c.call << " " << end;
      EXPECT_TRUE(ends_soon(ready + end)) << c.call << " " << c.signal << " " << end;
      kill_left(ready + end);
    }
    // The child not waited for, and what it started, run on, and go here.
    for (int i = 0; i < 1000 && read_file(dir.path() + "/free").empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const char* end : {"", ".a", ".b"}) {
      EXPECT_TRUE(running(dir.path() + "/free" + end)) << c.call << " " << end;
      kill_left(dir.path() + "/free" + end);
    }
  }
}

// SIGINT sent to kiv alone while it waits for a child: the child gets SIGINT,
// then SIGKILL when it has not ended within 2 s, and the script halts with
// 130 as anywhere else. A second SIGINT ends kiv at once, the child with it.
// A child started without /wait runs on.
TEST(Call, InterruptStopsTheWaitedChild) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Each tool writes its pid to the file $1 once it is ready for SIGINT.
  write_tool(dir.path(), "polite",
             "trap 'echo int > got-int; kill $s; exit 7' INT\nsleep 30 & s=$!\necho $$ > $1\nwait\n");
  write_tool(dir.path(), "stubborn", "trap '' INT\necho $$ > $1\nexec sleep 30\n");
  const struct Case {
    const char* call;
    int again_ms;  // a second SIGINT that long after the first, when 0 or more
    bool got_int;  // the child ran its trap
    // Seconds from the child's readiness to kiv's end. The grace of 2 s is
    // the one bound that needs a clock: a second interrupt ends kiv within
    // it. The other bounds stay below the children's 30 s sleeps, so a
    // loaded machine never reaches them.
    double least, most;
  } cases[] = {
      {"call/wait {./polite ready}", -1, true, 0, 25},
      {"call/output {./stubborn ready} out", -1, false, 1.9, 25},
      {"call/wait/shell {./polite ready}", -1, true, 0, 25},
      {"call/wait {./stubborn ready}", 300, false, 0, 1.9},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() + "/ready");
    fs::remove(dir.path() + "/got-int");
    std::ofstream(dir.path() + "/t.kiv")
        << "Kiv []\nout: copy {}\ncall {./stubborn free}\nprint {start}\nprint " << c.call
        << "\nprint {not reached}\n";
    test::KivRunOptions options;
    options.dir = dir.path();
    options.signal = SIGINT;
    options.signal_after_file = dir.path() + "/ready";
    options.signal_again_ms = c.again_ms;
    test::KivRun run = test::run_kiv_with({"t.kiv"}, options);
    // From the child's readiness, which the signal follows within 20 ms, to
    // kiv's end: start-up plays no part.
    const double took = std::chrono::duration<double>(fs::file_time_type::clock::now() -
                                                      fs::last_write_time(dir.path() + "/ready"))
                            .count();
    EXPECT_EQ(run.status, 130) << c.call;
    EXPECT_EQ(run.output, "start\n") << c.call;
    EXPECT_EQ(run.errors, "") << c.call;
    EXPECT_EQ(fs::exists(dir.path() + "/got-int"), c.got_int) << c.call;
    EXPECT_FALSE(running(dir.path() + "/ready")) << c.call;
    EXPECT_GE(took, c.least) << c.call;
    EXPECT_LE(took, c.most) << c.call;
    // The child not waited for runs on, and goes here.
    EXPECT_TRUE(running(dir.path() + "/free")) << c.call;
    kill(pid_t(std::atoi(read_file(dir.path() + "/free").c_str())), SIGKILL);
  }
}

// The processes of session [sid] that still run (zombies have ended), each
// as "pid name".
std::vector<std::string> session_processes(int sid) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // After the name: state, parent, group, session.
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    if (session == sid && state != "Z") found.push_back(pid + " " + stat.substr(open + 1, close - open - 1));
  }
  return found;
}

// How many processes named [name] run in session [sid].
int running_in_session(int sid, const std::string& name) {
  int count = 0;
  for (const std::string& p : session_processes(sid))
    if (p.substr(p.find(' ') + 1) == name) count++;
  return count;
}

// The processes of session [sid] still running once up to 30 s have let
// those killed end; each is killed, so none outlives the test.
std::vector<std::string> left_in_session(int sid) {
  std::vector<std::string> left = session_processes(sid);
  for (int i = 0; i < 3000 && !left.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = session_processes(sid);
  }
  for (const std::string& p : left) kill(pid_t(std::atoi(p.c_str())), SIGKILL);
  return left;
}

// Runs [script] (its header added) in [dir] as kiv in a session of its own,
// and sends it [signal] once [ready] holds of kiv's session; to its whole
// process group with [group]. The processes the run left behind are in
// *[left], killed.
test::KivRun run_in_session(const std::string& dir, const std::string& script, int signal, bool group,
                            const std::function<bool(int)>& ready, std::vector<std::string>* left) {
  std::ofstream(dir + "/t.kiv") << "Kiv []\n" << script;
  test::KivRunOptions options;
  options.dir = dir;
  options.new_session = true;
  options.signal = signal;
  options.signal_group = group;
  options.signal_when = ready;
  test::KivRun run = test::run_kiv_with({"t.kiv"}, options);
  *left = left_in_session(run.pid);
  return run;
}

// A signal sent to kiv's whole process group (a supervisor, `timeout`,
// `kill -INT -PGID`) ends the same processes as one sent to kiv alone: the
// waited child and what it started. The shell here would die of the signal
// at once, and its `&` jobs, which ignore SIGINT, would be re-parented and
// run on. Twenty runs at once, each kiv in a session of its own: none may
// leave a process of its session running.
TEST(Call, ASignalToKivsGroupEndsTheWaitedTree) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Result {
    test::KivRun run;
    std::vector<std::string> left;
  };
  std::vector<Result> results(20);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < results.size(); i++) {
    const std::string run_dir = dir.path() + "/" + std::to_string(i);
    fs::create_directory(run_dir);
    runs.emplace_back([&results, i, run_dir] {
      results[i].run = run_in_session(
          run_dir,
          "print {start}\nprint call/wait {sh -c \"sleep 93 & sleep 94 & wait\"}\nprint {not reached}\n",
          SIGINT, true, [](int sid) { return running_in_session(sid, "sleep") == 2; }, &results[i].left);
    });
  }
  for (std::thread& run : runs) run.join();
  for (const Result& r : results) {
    EXPECT_EQ(r.run.status, 130);
    EXPECT_EQ(r.run.output, "start\n");
    EXPECT_EQ(r.left, std::vector<std::string>{});
  }
}

// SIGTERM ends every process of the waited tree, however many there are.
TEST(Call, AnEndingSignalEndsATreeOfHundredsOfProcesses) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> left;
  test::KivRun run = run_in_session(
      dir.path(),
      "print {start}\n"
      "call/wait {sh -c \"i=0; while [ $i -lt 600 ]; do sleep 90 & i=$((i + 1)); done; wait\"}\n",
      SIGTERM, false, [](int sid) { return running_in_session(sid, "sleep") == 600; }, &left);
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.output, "start\n");
  EXPECT_EQ(left.size(), 0u);
}

// Every signal that ends kiv and can be caught ends the waited tree first:
// the faults reported as runtime errors, and the quiet ends by the signal
// itself; sent to kiv alone or to its group.
TEST(Call, EverySignalThatEndsKivEndsTheWaitedTree) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string report99 = "start\n\n*** Runtime Error 99: unknown error\n*** at: ";
  const struct Case {
    int signal;
    bool group;
    int status;
    std::string output;  // how it starts
  } cases[] = {
      {SIGQUIT, false, 128 + SIGQUIT, "start\n"},
      {SIGQUIT, true, 128 + SIGQUIT, "start\n"},
      {SIGXCPU, false, 99, report99},
      {SIGABRT, false, 98, "start\n\n*** Runtime Error 98: assertion failed\n*** at: "},
      {SIGSEGV, false, 1, "start\n\n*** Runtime Error 1: access violation\n*** at: "},
      {SIGUSR1, false, 128 + SIGUSR1, "start\n"},
      {SIGALRM, true, 128 + SIGALRM, "start\n"},
      {SIGRTMIN + 3, false, 128 + SIGRTMIN + 3, "start\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> left;
    test::KivRun run = run_in_session(
        dir.path(), "print {start}\ncall/wait {sh -c \"sleep 102 & sleep 103 & wait\"}\n", c.signal, c.group,
        [](int sid) { return running_in_session(sid, "sleep") == 2; }, &left);
    EXPECT_EQ(run.status, c.status) << c.signal;
    EXPECT_EQ(run.output.substr(0, c.output.size()), c.output) << c.signal;
    EXPECT_EQ(left, std::vector<std::string>{}) << c.signal;
  }
}

// The processes of session [sid] that still run, each as its pid and its
// command line, its words joined by blanks.
std::vector<std::pair<int, std::string>> session_commands(int sid) {
  std::vector<std::pair<int, std::string>> found;
  for (const std::string& p : session_processes(sid)) {
    const int pid = std::atoi(p.c_str());
    std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    found.emplace_back(pid, line);
  }
  return found;
}

// The command lines, sorted, of the processes session [sid] still runs once
// those [kept] does not take have had up to 30 s to end; each is killed, so
// none outlives the test.
std::vector<std::string> left_in_session_but(int sid, const std::function<bool(const std::string&)>& kept) {
  auto others_q = [&] {
    for (const auto& [pid, line] : session_commands(sid))
      if (!kept(line)) return true;
    return false;
  };
  for (int i = 0; i < 600 && others_q(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> left;
  for (const auto& [pid, line] : session_commands(sid)) {
    left.push_back(line);
    kill(pid_t(pid), SIGKILL);
  }
  std::sort(left.begin(), left.end());
  return left;
}

// A child's tree ends whole on each signal that ends kiv, however fast it
// starts processes, and nothing else ends with it. The tree: a shell; beside
// it a forker that starts `sleep 871` as fast as it can and dies of the
// signal; and `sleep 873`, which ignores the signal and has SIGKILL after
// the grace time. Kiv holds two processes that run on: `sleep 872`, left by
// a double fork in an earlier wait, and `sleep 874`, whose shell, started
// without /wait, ends a second after the signal, during the grace time, so
// that it comes to kiv then.
// The signal goes to kiv alone, 50 to 500 ms into the forking: twelve runs,
// six at a time, each kiv in a session of its own.
TEST(Call, TheWaitedTreeEndsWholeAndAloneHoweverFastItForks) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const struct {
    int signal, status;
  } ends[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}, {SIGQUIT, 131}};
  struct Result {
    int signal = 0, status = 0, delay_ms = 0;
    test::KivRun run;
    std::vector<std::string> left;
  };
  std::vector<Result> results(12);
  std::mt19937 random(std::random_device{}());
  for (size_t i = 0; i < results.size(); i++) {
    results[i].signal = ends[i % 4].signal;
    results[i].status = ends[i % 4].status;
    results[i].delay_ms = 50 + int(random() % 451);
  }
  auto one = [&dir](size_t i, Result* r) {
    const std::string run_dir = dir.path() + "/" + std::to_string(i);
    fs::create_directory(run_dir);
    std::ofstream(run_dir + "/forker.py") << "import os, signal, sys\n"
                                             "for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):\n"
                                             "    signal.signal(s, signal.SIG_DFL)\n"
                                             "open('forking', 'w').write('now')\n"
                                             "kids = []\n"
                                             "for i in range(1000):\n"
                                             "    pid = os.fork()\n"
                                             "    if pid == 0:\n"
                                             "        try:\n"
                                             "            os.execvp('sleep', ['sleep', '871'])\n"
                                             "        finally:\n"
                                             "            os._exit(127)\n"
                                             "    kids.append(pid)\n"
                                             "for pid in kids:\n"
                                             "    os.waitpid(pid, 0)\n";
    std::ofstream(run_dir + "/tree.sh")
        << "/usr/bin/python3 forker.py &\n(trap '' INT TERM HUP; exec sleep 873) &\nwait\n";
    std::ofstream(run_dir + "/t.kiv") << "Kiv []\n"
                                         "call/wait {sh -c \"(sleep 872 &)\"}\n"
                                         "call {sh -c \"sleep 874 & while [ ! -e signalled ]; do sleep 0.05; "
                                         "done; sleep 1\"}\n"
                                         "print {start}\n"
                                         "call/wait {sh tree.sh}\n"
                                         "print {not reached}\n";
    test::KivRunOptions options;
    options.dir = run_dir;
    options.new_session = true;
    options.signal = r->signal;
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> forking;
    options.signal_when = [&](int) {
      const auto now = std::chrono::steady_clock::now();
      // Without a forker in a minute, the signal all the same.
      if (!forking && (fs::exists(run_dir + "/forking") || now - start > std::chrono::seconds(60)))
        forking = now;
      if (!forking || now - *forking < std::chrono::milliseconds(r->delay_ms)) return false;
      std::ofstream(run_dir + "/signalled") << "now";
      return true;
    };
    r->run = test::run_kiv_with({"t.kiv"}, options);
    r->left = left_in_session_but(
        r->run.pid, [](const std::string& line) { return line == "sleep 872" || line == "sleep 874"; });
  };
  for (size_t first = 0; first < results.size(); first += 6) {
    std::vector<std::thread> runs;
    for (size_t i = first; i < first + 6 && i < results.size(); i++) runs.emplace_back(one, i, &results[i]);
    for (std::thread& run : runs) run.join();
  }
  for (const Result& r : results) {
    const std::string what =
        "signal " + std::to_string(r.signal) + " after " + std::to_string(r.delay_ms) + " ms";
    EXPECT_EQ(r.run.status, r.status) << what;
    EXPECT_EQ(r.run.output.substr(0, 6), "start\n") << what;
    EXPECT_EQ(r.left, (std::vector<std::string>{"sleep 872", "sleep 874"})) << what;
  }
}

// The zombie children of process [pid], as its threads list them.
int zombie_children(int pid) {
  int count = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, ec)) {
    std::istringstream children(read_file(task.path().string() + "/children"));
    for (int child; children >> child;) {
      const std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
      const size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') count++;
    }
  }
  return count;
}

// What kiv adopts while it waits for a child and then ends is reaped at once,
// and what is left at the end of the wait is reaped when it ends: no zombie
// stays. The first child leaves 50 orphans that end at once, and waits; the
// second leaves 200 that end 10 ms later, many after the wait: more than a
// read of 512 bytes of kiv's children list holds.
TEST(Call, AdoptedChildrenLeaveNoZombie) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() + "/t.kiv")
      << "Kiv []\n"
         "call/wait {sh -c \"i=0; while [ $i -lt 50 ]; do (true &); i=$((i + 1)); done; echo $PPID > during; "
         "while [ ! -e go ]; do sleep 0.05; done\"}\n"
         "call/wait {sh -c \"i=0; while [ $i -lt 200 ]; do (sleep 0.01 &); i=$((i + 1)); done\"}\n"
         "write %after {now}\n"
         "while [not exists? %end] [wait 0.05]\n"
         "print {done}\n";
  // Each wait below is bounded, so that the run ends whatever kiv does.
  auto wait_for = [&](const std::string& name) {
    for (int i = 0; i < 1200 && read_file(dir.path() + "/" + name).empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // Kiv's zombie children once up to 10 s have let them be reaped.
  auto zombies_left = [](int pid) {
    int left = zombie_children(pid);
    for (int i = 0; i < 200 && left > 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = zombie_children(pid);
    }
    return left;
  };
  int while_waiting = -1, after_waiting = -1;
  std::thread watcher([&] {
    wait_for("during");
    const int kiv = std::atoi(read_file(dir.path() + "/during").c_str());
    while_waiting = zombies_left(kiv);
    std::ofstream(dir.path() + "/go") << "now";
    wait_for("after");
    after_waiting = zombies_left(kiv);
    std::ofstream(dir.path() + "/end") << "now";
  });
  test::KivRun run = test::run_kiv({"t.kiv"}, dir.path());
  watcher.join();
  EXPECT_EQ(while_waiting, 0);
  EXPECT_EQ(after_waiting, 0);
  EXPECT_EQ(run.output, "done\n");
  EXPECT_EQ(run.status, 0);
}

// A program whose name starts like an option is run, never read as options:
// a relative path gets "./" ahead (a script's interpreter is given the path
// as its first argument), and /shell's command line goes after "--". A
// plain name is still looked up in PATH, an empty entry of which is the
// current folder.
TEST(Call, AProgramNamedLikeAnOptionRuns) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_tool(dir.path(), "-lead.sh", "exit 5\n");
  fs::create_directory(dir.path() + "/-sub");
  write_tool(dir.path() + "/-sub", "x.sh", "exit 6\n");
  write_tool(dir.path(), "+plus.sh", "exit 7\n");
  test::KivRun run =
      run_script(dir.path(),
                 "foreach command [%-lead.sh %-sub/x.sh %+plus.sh {./-lead.sh} {-sub/x.sh}] [\n"
                 "  prin [call/wait command {}]\n"
                 "]\n"
                 "foreach command [%-lead.sh %-sub/x.sh %+plus.sh {-lead.sh}] [\n"
                 "  prin [call/wait/shell command {}]\n"
                 "]\n",
                 {"PATH=" + dir.path() + ":/usr/bin:/bin"});
  EXPECT_EQ(run.output, "5 6 7 5 6 5 6 7 5 ");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  // Found through an empty entry of PATH.
  run = run_script(dir.path(), "print call/wait {-lead.sh}\n", {"PATH=/usr/bin:/bin:"});
  EXPECT_EQ(run.output, "5\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Call, RedirectFilesAreCreatedAppendedOrRefused) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() + "/in.txt") << "from a file\n";
  test::KivRun run = run_script(dir.path(),
                                "print call/output {printf one} %out.txt\n"
                                "print call/output {printf two} %out.txt\n"
                                "print call/error {sh -c \"echo err >&2\"} %err.txt\n"
                                "print call/input/output {cat} %in.txt %out.txt\n"
                                // A redirect file that cannot be opened: -1, nothing starts.
                                "print call/output {touch started} %no-dir/out.txt\n"
                                "print call/input {touch started} %missing.txt\n"
                                "print call/error {touch started} %./\n"
                                "print exists? %started\n");
  EXPECT_EQ(run.output, "0\n0\n0\n0\n-1\n-1\n-1\nfalse\n");
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), "onetwofrom a file\n");
  EXPECT_EQ(read_file(dir.path() + "/err.txt"), "err\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Call, LargeStreamsBothWaysNeverDeadlock) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test::KivRun run =
      run_script(dir.path(),
                 // 10 MiB through cat, written and read at once.
                 "data: head insert/dup copy {} {0123456789abcde^/} 655360\n"
                 "out: copy {} print call/input/output {cat} data out\n"
                 "print [length? out out = data]\n"
                 // The child floods standard error before it reads its input.
                 "err: copy #{} out: copy #{}\n"
                 "print call/input/output/error {sh -c \"head -c 5000000 /dev/zero >&2; cat\"} data out err\n"
                 "print [length? err length? out]\n"
                 // One that stops reading early ends only the input.
                 "out: copy {} print call/input/output {head -c 5} data out\n"
                 "print mold out\n"
                 "print call/input {true} data\n");
  EXPECT_EQ(run.output,
            "0\n10485760 true\n"
            "0\n5000000 10485760\n"
            "0\n\"01234\"\n"
            "0\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// A child that never stops writing fills its capture to the most it keeps;
// then its pipes close, it dies of SIGPIPE and is reaped. Here the capture
// keeps 1 MiB, so the cut costs the same in every build.
TEST(ChildRun, AnEndlessWriterIsCutAtTheMostAndReaped) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string pid_file = dir.path() + "/pid";
  ChildRequest request;
  request.argv = {"sh", "-c", "echo $$ > '" + pid_file + "'; exec yes"};
  request.out = ChildStream::kPipe;
  request.capture_max = size_t(1) << 20;
  ChildResult result = child_run(request);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.out.cut());
  EXPECT_EQ(result.out.size(), request.capture_max);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.out.data()), 6), "y\ny\ny\n");
  EXPECT_EQ(result.status, 128 + SIGPIPE);
  const std::string pid = std::to_string(std::atoi(read_file(pid_file).c_str()));
  EXPECT_NE(pid, "0");
  EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the writer was reaped";
}

// What the end of a waited child's tree takes, as the thread that waits sees
// it, this process a child subreaper as while it waits: once the child has
// died (as of a signal sent to its whole group), the process it started,
// re-parented to this one, is taken and signalled; one whose parent ended
// on its own before the last look at this process's children (a double
// fork) is not, and runs on.
TEST(WaitedTree, WhatTheChildsDeathLeftEndsWhatLeftBeforeRunsOn) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string kept = dir.path() + "/kept", left = dir.path() + "/left";
  std::vector<std::string> words = {
      "/bin/sh", "-c",
      "sleep 91 & echo $! > '" + kept + "'; sh -c 'sleep 92 & echo $! > " + left + "'; exec sleep 90"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // However the test ends, nothing it started runs on, and this process is
  // no longer a subreaper.
  struct Cleanup {
    pid_t child;
    std::string kept, left;
    ~Cleanup() {
      process_set_waited_child(0);
      prctl(PR_SET_CHILD_SUBREAPER, 0);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      for (const std::string& pid_file : {kept, left}) {
        if (!std::ifstream(pid_file).good()) continue;
        kill_left(pid_file);
        waitpid(pid_t(std::atoi(read_file(pid_file).c_str())), nullptr, 0);
      }
    }
  } cleanup{child, kept, left};
  process_set_waited_child(int(child));
  // Ready once both sleeps run and the shell has become the last one: the
  // shell between has ended by then, and its sleep is this process's child.
  auto ready = [&] {
    return running(kept) && running(left) &&
           read_file("/proc/" + std::to_string(child) + "/comm") == "sleep\n";
  };
  for (int i = 0; i < 3000 && !ready(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ready());
  process_note_children();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  process_signal_waited_tree(SIGKILL);
  EXPECT_TRUE(ends_soon(kept));
  EXPECT_TRUE(running(left));
}

// A signal sent to kiv's whole group can end the child between its start
// and its naming, while kiv's thread waits for a processor: what the child
// started is this process's child by the time it is named, and still ends
// with the tree, as it does when the child ends while named.
TEST(WaitedTree, WhatAChildLeftBeforeItWasNamedEndsWithTheTree) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string left = dir.path() + "/left";
  std::vector<std::string> words = {"/bin/sh", "-c", "sleep 91 & echo $! > '" + left + "'"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  process_note_children_before_child();
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // The shell has ended, not yet reaped: its sleep is this process's child.
  siginfo_t ended{};
  waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT);
  process_set_waited_child(int(child));
  waitpid(child, nullptr, 0);
  process_signal_waited_tree(SIGKILL);
  const bool ends = ends_soon(left);
  process_set_waited_child(0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  kill_left(left);
  waitpid(pid_t(std::atoi(read_file(left).c_str())), nullptr, 0);
  EXPECT_TRUE(ends);
}

// The end of a wait takes work in proportion to the processes the child
// left, not to its square: this process remembers each one it adopted and
// reaps it when it ends, and the steps that takes (slots looked at,
// children asked about) are counted. Here a child leaves 100 sleeping
// orphans, then another 500: five times the orphans, about five times the
// steps. No clock is read, so a slow machine changes nothing.
TEST(ChildRun, TheEndOfAWaitTakesStepsInProportionToTheOrphans) {
  // However the test ends, the orphans, this process's children by then, are killed.
  struct Cleanup {
    ~Cleanup() {
      for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream children(read_file(task.path().string() + "/children"));
        for (int child; children >> child;)
          if (read_file("/proc/" + std::to_string(child) + "/cmdline") == std::string("sleep\0"
                                                                                      "862\0",
                                                                                      10))
            kill(pid_t(child), SIGKILL);
      }
    }
  } cleanup;
  auto steps_for = [](int orphans) {
    ChildRequest request;
    request.argv = {
        "sh", "-c",
        "i=0; while [ $i -lt " + std::to_string(orphans) + " ]; do sleep 862 & i=$((i + 1)); done"};
    const uint64_t before = child_reaping_steps();
    ChildResult result = child_run(request);
    EXPECT_EQ(result.status, 0);
    return child_reaping_steps() - before;
  };
  const uint64_t few = steps_for(100);
  const uint64_t many = steps_for(500);
  EXPECT_GE(few, 100u);
  EXPECT_LT(many, 8 * few) << few << " then " << many;
}

// The same through kiv at the real most, what one series holds: too-long
// comes with the target untouched. The stress build leaves this one to the
// release build (2 GiB through a pipe); `timeout` only keeps a capture
// drained for ever from hanging the run.
TEST(Call, AnEndlessWriterIsCutAndReaped) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() + "/t.kiv") << "Kiv []\n"
                                          "out: copy #{}\n"
                                          "e: try [call/output {sh -c \"echo $$ > pid; exec yes\"} out]\n"
                                          "print [e/type e/id length? out]\n"
                                          "print exists? append %/proc/ trim read %pid\n";
  test::KivRunOptions options;
  options.dir = dir.path();
  options.program = "/usr/bin/timeout";
  test::KivRun run = test::run_kiv_with({"-s", "KILL", "900", KIV_EXECUTABLE, "t.kiv"}, options);
  EXPECT_EQ(run.output, "script too-long 0\nfalse\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Call, TheChildGetsDefaultSignalsAndOnlyTheStandardDescriptors) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // kiv ignores SIGPIPE itself; the child must not. Descriptor 7, open in
  // kiv without close-on-exec, must not reach it.
  std::ofstream(dir.path() + "/t.kiv")
      << "Kiv []\n"
         "out: copy {} call/output {grep SigIgn /proc/self/status} out prin out\n"
         "out: copy {} call/output/shell {ls /proc/$$/fd} out prin out\n";
  std::string command = "cd '" + dir.path() + "' && exec 7</dev/null '" + KIV_EXECUTABLE + "' t.kiv > result";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string result = read_file(dir.path() + "/result");
  // The C library keeps its own two real-time signals (32 and 33) ignored;
  // none of the standard ones 1-31 may be.
  ASSERT_EQ(result.substr(0, 8), "SigIgn:\t");
  EXPECT_EQ(std::stoull(result.substr(8, 16), nullptr, 16) & 0x7FFFFFFFull, 0u) << result;
  EXPECT_EQ(result.substr(25), "0\n1\n2\n");

  // A signal kiv found ignored (nohup, a shell's background job) stays
  // ignored in the child, as kiv ignores it: SIGHUP, SIGINT and SIGXFSZ
  // here, bits 0, 1 and 24 of the mask; SIGPIPE, which kiv ignores of its
  // own, does not.
  command = "cd '" + dir.path() + "' && trap '' HUP INT XFSZ && exec '" + KIV_EXECUTABLE + "' t.kiv > result";
  ASSERT_EQ(std::system(command.c_str()), 0);
  result = read_file(dir.path() + "/result");
  ASSERT_EQ(result.substr(0, 8), "SigIgn:\t");
  EXPECT_EQ(std::stoull(result.substr(8, 16), nullptr, 16) & 0x7FFFFFFFull, 0x1000003u) << result;
}

TEST(Call, DescriptorsAreReleasedOnEveryPath) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test::KivRun run = run_script(dir.path(),
                                "count: does [length? read %/proc/self/fd/]\n"
                                "before: count\n"
                                "loop 20 [\n"
                                "  call/wait {true}\n"
                                "  call/output {true} %no-dir/x\n"
                                "  attempt [call/output {printf \"\\377\"} copy {}]\n"
                                "  call/input/output/error {cat} {abc} copy {} copy {}\n"
                                "  call/wait {no-such-program-kiv}\n"
                                "]\n"
                                "print count - before\n");
  EXPECT_EQ(run.output, "0\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Call, NulInACommandOrPathRaisesBeforeAnythingStarts) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test::KivRun run = run_script(dir.path(),
                                "foreach code [\n"
                                "  [call {touch started^@x}]\n"
                                "  [call/wait %\"started^@x\"]\n"
                                "  [call/input {touch started} %\"in^@x\"]\n"
                                "  [call/output {touch started} %\"out^@x\"]\n"
                                "  [call/error {touch started} %\"err^@x\"]\n"
                                "  [browse %\"page^@x\"]\n"
                                "  [browse to-url \"http://a.test/^@x\"]\n"
                                "] [e: try code print [e/type e/id]]\n"
                                "print exists? %started\n",
                                {"PATH=" + dir.path() + ":/usr/bin:/bin"});
  std::string expected;
  for (int i = 0; i < 7; i++) expected += "script invalid-arg\n";
  EXPECT_EQ(run.output, expected + "false\n");
  EXPECT_EQ(run.status, 0);
}

// A capture that memory cannot hold is cut as one past the limit is, but is
// no-memory. Here the script first takes, untouched, all but 200 MB of the
// address space that its limit leaves it (kiv reserves less under a limit:
// a first run tells how much), and the child writes without end; its pipes
// close, it dies of SIGPIPE, and it is reaped.
TEST(Call, ACaptureShortOfMemoryIsNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit";
#endif
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const uint64_t limit = test::kiv_address_space(dir.path());
  const uint64_t held = test::kiv_address_space(dir.path(), limit);
  const uint64_t room = uint64_t(200) << 20;
  ASSERT_GT(limit, held + room);
  std::ofstream(dir.path() + "/t.kiv")
      << "Kiv []\n"
         "taken: make binary! "
      << limit - held - room
      << "\nout: copy #{}\n"
         "e: try [call/output {sh -c \"echo $$ > pid; exec cat /dev/zero\"} out]\n"
         "print [e/type e/id length? out]\n";
  test::KivRunOptions options;
  options.dir = dir.path();
  options.address_space = limit;
  test::KivRun run = test::run_kiv_with({"t.kiv"}, options);
  EXPECT_EQ(run.output, "internal no-memory 0\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(running(dir.path() + "/pid"));
  kill_left(dir.path() + "/pid");
}

// ---------------------------------------------------------------- browse

// Waits up to a minute for [file] to hold a complete record (ending in "#").
std::string wait_for_record(const std::string& file) {
  for (int i = 0; i < 6000; i++) {
    std::string text = read_file(file);
    if (!text.empty() && text.back() == '#') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(file);
}

TEST(Browse, TheUrlOrPathIsXdgOpensOneUntouchedArgument) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_tool(dir.path(), "xdg-open",
             "printf '%s|%s#' \"$#\" \"$1\" > \"$KIV_RECORD.tmp\"\nmv \"$KIV_RECORD.tmp\" \"$KIV_RECORD\"\n");
  std::vector<std::string> env = {"PATH=" + dir.path() + ":/usr/bin:/bin",
                                  "KIV_RECORD=" + dir.path() + "/record"};
  test::KivRun run =
      run_script(dir.path(), "print unset? browse to-url {http://a.test/x y;z$(touch pwned)`id`'q'}\n", env);
  EXPECT_EQ(run.output, "true\n");
  EXPECT_EQ(wait_for_record(dir.path() + "/record"), "1|http://a.test/x y;z$(touch pwned)`id`'q'#");
  EXPECT_FALSE(fs::exists(dir.path() + "/pwned"));

  // A file! goes as its absolute path.
  fs::remove(dir.path() + "/record");
  run = run_script(dir.path(), "browse %\"a page;$(touch pwned).html\"\n", env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(wait_for_record(dir.path() + "/record"),
            "1|" + fs::canonical(dir.path()).string() + "/a page;$(touch pwned).html#");
  EXPECT_FALSE(fs::exists(dir.path() + "/pwned"));
}

TEST(Browse, AUrlWithoutASchemeIsRefusedBeforeXdgOpen) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_tool(dir.path(), "xdg-open", "printf '%s\\n' \"$1\" >> \"$KIV_RECORD\"\n");
  std::vector<std::string> env = {"PATH=" + dir.path() + ":/usr/bin:/bin",
                                  "KIV_RECORD=" + dir.path() + "/record"};
  test::KivRun run =
      run_script(dir.path(),
                 "foreach u [\n"
                 "  {--help} {-x:y} {example.test/x} {1ab:c} {:x} {} {a b:c}\n"
                 "  {mailto:a@b.test} {svn+ssh://h/x} {x-y.z+1:rest}\n"
                 "] [e: try [browse to-url u 1] prin either error? e [e/id] [{ok}] prin { }]\n",
                 env);
  EXPECT_EQ(run.output,
            "invalid-arg invalid-arg invalid-arg invalid-arg invalid-arg invalid-arg invalid-arg ok ok ok ");
  EXPECT_EQ(run.status, 0);
  // Each xdg-open appends its line on its own; they may come in any order.
  std::vector<std::string> lines;
  for (int i = 0; i < 6000 && lines.size() < 3; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream record(read_file(dir.path() + "/record"));
    lines.clear();
    for (std::string line; std::getline(record, line);) lines.push_back(line);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong fourth
  std::istringstream record(read_file(dir.path() + "/record"));
  lines.clear();
  for (std::string line; std::getline(record, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"mailto:a@b.test", "svn+ssh://h/x", "x-y.z+1:rest"}));
}

TEST(Browse, WithoutXdgOpenItCannotOpen) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test::KivRun run = run_script(
      dir.path(), "e: try [browse http://a.test/] print [e/type e/id mold e/arg1]\n", {"PATH=" + dir.path()});
  EXPECT_EQ(run.output, "access cannot-open http://a.test/\n");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace kiv
