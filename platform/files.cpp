// POSIX file calls: open, read, pread, write, lseek, fstat, opendir, mkdir, unlink,
// rmdir, renameat2 and chdir. Interrupted calls are repeated, but for the
// waits a [stopped] test ends (files.h).
//
// An open of a FIFO waits in the kernel for the other end, and no mask can
// be handed to open as ppoll takes one: a SIGINT that comes just before
// such an open begins would leave it waiting. So a FIFO is opened without
// waiting (O_NONBLOCK, cleared at once), and the wait goes to poll: a
// reader's poll sees a writer's data or its end, and never the end of a
// writer that never came (the kernel holds back POLLHUP until one has).
// A writer has nothing to poll for a reader: it tries again every
// kReaderLookMs until one is there.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/signals.h"

namespace kiv {

namespace {

// A descriptor closed when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// How long a writer of a FIFO waits before it looks again for a reader.
constexpr int kReaderLookMs = 50;

bool never_stopped() { return false; }

// True when a call a signal cut short ends there: [stopped] holds. errno
// stays EINTR.
bool stops_q(bool (*stopped)()) { return stopped && stopped(); }

int open_retrying(const char* path, int flags, mode_t mode, bool (*stopped)()) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR && !stops_q(stopped));
  return fd;
}

bool fifo_q(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Clears O_NONBLOCK of [fd]; closes it and gives false when that fails.
bool set_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return true;
  close(fd);
  return false;
}

// Waits until [fd] has something to read, or its writers are gone; false
// with errno EINTR when [stopped] holds. A failed poll leaves it to the
// read to report the failure.
bool wait_readable(int fd, bool (*stopped)()) {
  pollfd polled{fd, POLLIN, 0};
  while (poll_interruptible(&polled, 1, -1, stopped ? stopped : never_stopped) < 0 && errno == EINTR)
    if (stops_q(stopped)) return false;
  return true;
}

// Opens the FIFO [path] with [flags] for writing once a reader has it open.
int open_fifo_for_write(const char* path, int flags, bool (*stopped)()) {
  for (;;) {
    int fd = open_retrying(path, flags | O_NONBLOCK, 0666, stopped);
    if (fd >= 0) return set_blocking(fd) ? fd : -1;
    if (errno != ENXIO) return -1;  // ENXIO: no reader yet
    if (poll_interruptible(nullptr, 0, kReaderLookMs, stopped ? stopped : never_stopped) < 0 &&
        errno == EINTR && stops_q(stopped))
      return -1;
  }
}

}  // namespace

int os_open_for_read(const std::string& path, int64_t* size, bool (*stopped)()) {
  *size = -1;
  const bool fifo = fifo_q(path.c_str());
  int fd = open_retrying(path.c_str(), O_RDONLY | (fifo ? O_NONBLOCK : 0), 0, stopped);
  if (fd < 0 || (fifo && !set_blocking(fd))) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode)) *size = int64_t(st.st_size);
  return fd;
}

bool os_read_at(int fd, int64_t offset, uint8_t* out, size_t n, size_t* got, bool (*stopped)()) {
  *got = 0;
  while (*got < n) {
    ssize_t r = pread(fd, out + *got, n - *got, off_t(offset + int64_t(*got)));
    if (r < 0 && errno == EINTR && !stops_q(stopped)) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += size_t(r);
  }
  return true;
}

bool os_read_from(int fd, int64_t size, int64_t seek, int64_t part, std::string* out, bool (*stopped)()) {
  out->clear();
  if (seek < 0) seek = 0;
  // Skip the first [seek] bytes: by moving on a seekable file, by reading on
  // anything else.
  int64_t skip = seek;
  if (skip > 0 && lseek(fd, off_t(skip), SEEK_SET) >= 0) skip = 0;
  int64_t want = part < 0 ? INT64_MAX : part;
  if (size > seek) {
    // A file of known size is read straight into the string; what it grew
    // by meanwhile is read by the loop below.
    const int64_t n = std::min<int64_t>(size - seek, want);
    out->resize(size_t(n));
    size_t got = 0;
    if (!os_read_at(fd, seek, reinterpret_cast<uint8_t*>(out->data()), size_t(n), &got, stopped))
      return false;
    out->resize(got);
    if (int64_t(got) < n || lseek(fd, off_t(seek + n), SEEK_SET) < 0) return true;
    skip = 0;
  }
  char chunk[65536];
  while (int64_t(out->size()) < want) {
    const int64_t room = want - int64_t(out->size());
    size_t ask = sizeof chunk;
    if (room < int64_t(sizeof chunk) - skip) ask = size_t(room + skip);
    // What has no size (a FIFO, a pipe, a device) may hold the read up:
    // the wait goes to poll, where a signal just before it counts too.
    if (size < 0 && !wait_readable(fd, stopped)) return false;
    ssize_t n = read(fd, chunk, ask);
    if (n < 0 && errno == EINTR && !stops_q(stopped)) continue;
    if (n < 0) return false;
    if (n == 0) break;
    int64_t from = std::min<int64_t>(skip, n);
    skip -= from;
    out->append(chunk + from, size_t(n - from));
  }
  return true;
}

int os_open_for_write(const std::string& path, bool keep, bool append, int64_t seek, bool (*stopped)()) {
  // O_APPEND puts each write at the end as it is then, in one step with the
  // write: what other writers add meanwhile stays whole, and a pipe or a
  // device, where no position can be set, takes it too.
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : 0) | (keep || append ? 0 : O_TRUNC);
  const char* name = path.c_str();
  int fd =
      fifo_q(name) ? open_fifo_for_write(name, flags, stopped) : open_retrying(name, flags, 0666, stopped);
  if (fd < 0) return -1;
  if (!append && seek > 0 && lseek(fd, off_t(seek), SEEK_SET) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool os_same_file_q(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool os_close(int fd) { return close(fd) == 0 || errno == EINTR; }

bool os_list_dir(const std::string& path, std::vector<DirEntry>* out) {
  out->clear();
  DIR* dir = opendir(path.empty() ? "." : path.c_str());
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool directory = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      directory = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out->push_back({std::move(name), directory});
  }
  closedir(dir);
  std::sort(out->begin(), out->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

bool os_stat(const std::string& path, FileStat* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  out->modified_seconds = int64_t(st.st_mtim.tv_sec);
  out->modified_nanoseconds = int32_t(st.st_mtim.tv_nsec);
  out->directory = S_ISDIR(st.st_mode);
  return true;
}

int os_make_dir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }
int os_make_private_dir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

bool os_remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

bool os_remove_dir(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool os_rename(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // File systems without the no-replace flag: look first, then rename.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool os_replace_file(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool os_set_current_dir(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

}  // namespace kiv
