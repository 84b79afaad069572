// Running the kiv executable as a child process, for the tests that check
// what a whole run prints and how it ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kiv::test {

struct KivRun {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output
  std::string errors;  // standard error
  int pid = 0;         // kiv's process id (its session's too, with KivRunOptions::new_session)
};

// Where the child's standard output goes.
enum class KivOutput {
  kPipe,        // a pipe the parent reads (KivRun::output)
  kDevFull,     // /dev/full: every write fails with ENOSPC
  kClosed,      // no descriptor 1 at all
  kBrokenPipe,  // a pipe whose reading end is already closed: EPIPE
};

struct KivRunOptions {
  std::string dir;               // the directory to run in; the current one when empty
  bool remove_dir = false;       // [dir] (empty) removed once the child is in it, before kiv starts
  std::vector<std::string> env;  // "NAME=value" to set, "NAME" to remove
  KivOutput output = KivOutput::kPipe;
  bool broken_errors = false;  // standard error a pipe whose reading end is closed (KivRun::errors empty)
  int signal = 0;              // sent to the child once its standard output shows [signal_after]
  std::string signal_after;
  std::string signal_after_file;             // or, when not empty, once this file exists and is not empty
  std::function<bool(int pid)> signal_when;  // or, when set, once this holds of kiv's process id
  bool signal_group = false;                 // the signal goes to kiv's process group, not kiv alone
  bool new_session = false;                  // kiv starts in a session (and a process group) of its own
  int signal_again_ms = -1;                  // when 0 or more, a signal is sent once more that long after:
  int second_signal = 0;                     // this one, or [signal] again when 0
  std::string program;          // the program to run in place of kiv (kiv-bootgen), when not empty
  std::string input;            // the file standard input reads; /dev/null when empty
  bool has_input_text = false;  // standard input a pipe that gives [input_text], then its end
  std::string input_text;
  uint64_t address_space = 0;  // the child's limit of address space in bytes (RLIMIT_AS); none when 0
  uint64_t file_size = 0;      // the child's limit of a file's size in bytes (RLIMIT_FSIZE); none when 0
};

// Whether [env] sets or removes HOME or APPDATA.
inline bool names_settings_dir(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    std::string name = e.substr(0, e.find('='));
    if (name == "HOME" || name == "APPDATA") return true;
  }
  return false;
}

// This process's environment with the changes [env] names ("NAME=value" to
// set, "NAME" to remove), and, when [home] is not empty, HOME set to it and
// APPDATA removed.
inline std::vector<std::string> child_environment(const std::vector<std::string>& env,
                                                  const std::string& home) {
  std::vector<std::string> result;
  for (char** e = environ; *e; e++) result.emplace_back(*e);
  auto remove = [&result](const std::string& name) {
    std::erase_if(result,
                  [&name](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
  };
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    remove(e.substr(0, eq));
    if (eq != std::string::npos) result.push_back(e);
  }
  if (!home.empty()) {
    remove("HOME");
    remove("APPDATA");
    result.push_back("HOME=" + home);
  }
  return result;
}

// Reads [out_fd] (may be -1) and [err_fd] to their ends into [*out] and
// [*err], both at once, so that a child filling one pipe never waits on the
// other. [on_output] runs after each piece of standard output, and with a
// [tick_ms] of 0 or more also whenever that long passed without any.
template <class OnOutput>
void read_both(int out_fd, int err_fd, std::string* out, std::string* err, OnOutput on_output,
               int tick_ms = -1) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {out, err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buffer[65536];
  while (open_count > 0) {
    int ready = poll(fds, 2, tick_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      on_output();
      continue;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, size_t(n));
        if (i == 0) on_output();
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

// Runs kiv with [args] as [options] say; standard input is /dev/null unless
// [options] give it (a file or a pipe's text). Unless [options] name HOME or
// APPDATA, the child's HOME is a fresh directory, removed afterwards, and
// APPDATA is unset: a run never writes settings into the home of whoever
// runs the tests.
inline KivRun run_kiv_with(const std::vector<std::string>& args, const KivRunOptions& options) {
  KivRun run;
  std::string home;
  if (!names_settings_dir(options.env)) {
    char pattern[] = "/tmp/kiv-home-XXXXXX";
    if (!mkdtemp(pattern)) return run;
    home = pattern;
  }
  int in[2] = {-1, -1};
  // Close-on-exec: a kiv run at the same time as this one (another thread's)
  // holds none of these pipes open.
  if (options.has_input_text && pipe2(in, O_CLOEXEC) != 0) return run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) return run;
  if (options.output == KivOutput::kBrokenPipe) {
    close(out[0]);
    out[0] = -1;
  }
  if (options.broken_errors) {
    close(err[0]);
    err[0] = -1;
  }
  // The child's command line and environment are made here: a test may run
  // kiv from several threads at once, and a child forked then may take no
  // lock another thread held (the allocator's), so it allocates nothing.
  const char* program = options.program.empty() ? KIV_EXECUTABLE : options.program.c_str();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = child_environment(options.env, home);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (options.has_input_text) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
    } else {
      dup2(open(options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY), 0);
    }
    switch (options.output) {
      case KivOutput::kPipe:
      case KivOutput::kBrokenPipe: dup2(out[1], 1); break;
      case KivOutput::kDevFull: dup2(open("/dev/full", O_WRONLY), 1); break;
      case KivOutput::kClosed: close(1); break;
    }
    dup2(err[1], 2);
    if (out[0] >= 0) close(out[0]);
    close(out[1]);
    if (err[0] >= 0) close(err[0]);
    close(err[1]);
    // The signals a test sends act as they would from a shell with job control.
    for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(signo, SIG_DFL);
    if (options.new_session) setsid();
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    if (options.remove_dir && rmdir(options.dir.c_str()) != 0) _exit(126);
    if (options.address_space) {
      rlimit limit{options.address_space, options.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.file_size) {
      rlimit limit{options.file_size, options.file_size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execve(program, argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (options.has_input_text) {
    // The child reads while it writes: the input goes in first (a pipe's
    // buffer takes the tests' small inputs whole), then its end.
    close(in[0]);
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < options.input_text.size();) {
      ssize_t n = write(in[1], options.input_text.data() + done, options.input_text.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(in[1]);
  }
  run.pid = pid;
  const pid_t target = options.signal_group ? -pid : pid;
  bool signalled = false, again = false;
  auto since = std::chrono::steady_clock::now();
  auto file_ready = [&] {
    struct stat st;
    return stat(options.signal_after_file.c_str(), &st) == 0 && st.st_size > 0;
  };
  read_both(
      out[0], err[0], &run.output, &run.errors,
      [&] {
        if (!options.signal) return;
        if (!signalled &&
            (options.signal_when                 ? options.signal_when(pid)
             : options.signal_after_file.empty() ? run.output.find(options.signal_after) != std::string::npos
                                                 : file_ready())) {
          kill(target, options.signal);
          signalled = true;
          since = std::chrono::steady_clock::now();
        } else if (signalled && !again && options.signal_again_ms >= 0 &&
                   std::chrono::steady_clock::now() - since >=
                       std::chrono::milliseconds(options.signal_again_ms)) {
          kill(target, options.second_signal ? options.second_signal : options.signal);
          again = true;
        }
      },
      options.signal_after_file.empty() && !options.signal_when && options.signal_again_ms < 0 ? -1 : 20);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!home.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  return run;
}

// Runs kiv with [args] in the directory [dir] (the current one when empty);
// standard input is /dev/null, standard output and error are read. [env]
// holds "NAME=value" to set and "NAME" to remove in the child's environment.
inline KivRun run_kiv(const std::vector<std::string>& args, const std::string& dir = "",
                      const std::vector<std::string>& env = {}) {
  KivRunOptions options;
  options.dir = dir;
  options.env = env;
  return run_kiv_with(args, options);
}

// The address space in bytes that a kiv just started in [dir] holds at its
// peak (VmPeak; it writes peak.kiv there to tell), under the address-space
// limit [limit] (none when 0). Under a limit it reserves less for its
// stacks, so its peak there is lower than without one.
inline uint64_t kiv_address_space(const std::string& dir, uint64_t limit = 0) {
  std::ofstream(dir + "/peak.kiv")
      << "Kiv []\nforeach line read/lines %/proc/self/status [if find/match line \"VmPeak:\" [print line]]\n";
  KivRunOptions options;
  options.dir = dir;
  options.address_space = limit;
  const std::string line = run_kiv_with({dir + "/peak.kiv"}, options).output;
  const size_t digits = line.find_first_of("0123456789");
  return digits == std::string::npos ? 0 : std::strtoull(line.c_str() + digits, nullptr, 10) * 1024;
}

}  // namespace kiv::test
