// The held text (held_text.h): a ring of memory chunks after an unnamed
// temporary file. Offsets below count from the first byte in memory.
#include "platform/held_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/signals.h"

namespace kiv {

namespace {

constexpr size_t kNone = size_t(-1);
// The longest a folder's name or a system's reason stands in the note.
constexpr size_t kNoteFolderMax = 120;
constexpr size_t kNoteReasonMax = 100;

// A new temporary file in [folder] that has no name, open for reading and
// writing; -1 with errno when none can be made.
int open_unnamed_file(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string path = folder + "/kiv-held-XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

bool continuation_byte_q(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// [text] cut to at most [max] bytes, not inside a character; when cut, its
// start and its end with "..." between them.
std::string shortened(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t head = (max - 3) / 3;
  while (head > 0 && continuation_byte_q(text[head])) head--;
  size_t tail = text.size() - (max - 3 - head);
  while (tail < text.size() && continuation_byte_q(text[tail])) tail++;
  return text.substr(0, head) + "..." + text.substr(tail);
}

std::string lines_text(size_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

}  // namespace

void HeldText::set_folders(const char* first, const char* second) {
  folders_[0].name = first ? first : "";
  folders_[1].name = second ? second : "";
}

char& HeldText::at(size_t offset) const {
  size_t place = head_ + offset;
  return ring_[(first_chunk_ + place / limits_.chunk) & (ring_capacity_ - 1)][place % limits_.chunk];
}

const char* HeldText::memory_piece(size_t offset, size_t max, size_t* n) const {
  *n = 0;
  if (offset >= size_) return nullptr;
  size_t within = (head_ + offset) % limits_.chunk;
  *n = std::min({limits_.chunk - within, size_ - offset, max});
  return *n ? &at(offset) : nullptr;
}

// The offset just after the first line end at or after [from]; kNone when
// none.
size_t HeldText::find_line_end(size_t from) const {
  size_t n;
  for (const char* piece; (piece = memory_piece(from, kNone, &n)); from += n)
    if (auto* end = static_cast<const char*>(std::memchr(piece, '\n', n)))
      return from + size_t(end - piece) + 1;
  return kNone;
}

// The offset just after the last line end before [end]; 0 when none.
size_t HeldText::last_line_end_before(size_t end) const {
  while (end > 0) {
    size_t n = std::min((head_ + end - 1) % limits_.chunk + 1, end);
    const char* piece = &at(end - n);
    if (auto* last = static_cast<const char*>(memrchr(piece, '\n', n)))
      return end - n + size_t(last - piece) + 1;
    end -= n;
  }
  return 0;
}

// The line ends before [end].
size_t HeldText::count_lines(size_t end) const {
  size_t lines = 0;
  size_t n;
  for (size_t offset = 0; const char* piece = memory_piece(offset, end - offset, &n); offset += n)
    lines += size_t(std::count(piece, piece + n, '\n'));
  return lines;
}

// The first offset from [offset] on where a character starts (or the end).
size_t HeldText::char_start_from(size_t offset) const {
  while (offset < size_ && continuation_byte_q(at(offset))) offset++;
  return offset;
}

// Adds the bytes at the end of memory, in new chunks as needed (ends held).
void HeldText::put_bytes(const char* bytes, size_t n) {
  while (n > 0) {
    size_t end = head_ + size_;
    if (end / limits_.chunk == chunks_) {
      if (chunks_ == ring_capacity_) {
        size_t capacity = std::max<size_t>(16, ring_capacity_ * 2);
        char** ring = new char*[capacity];
        for (size_t i = 0; i < chunks_; i++) ring[i] = ring_[(first_chunk_ + i) & (ring_capacity_ - 1)];
        delete[] ring_;
        ring_ = ring;
        ring_capacity_ = capacity;
        first_chunk_ = 0;
      }
      ring_[(first_chunk_ + chunks_) & (ring_capacity_ - 1)] = new char[limits_.chunk];
      chunks_++;
    }
    size_t within = end % limits_.chunk;
    size_t k = std::min(limits_.chunk - within, n);
    std::memcpy(&ring_[(first_chunk_ + end / limits_.chunk) & (ring_capacity_ - 1)][within], bytes, k);
    size_ += k;
    bytes += k;
    n -= k;
  }
}

// Forgets the first [n] bytes of memory, freeing the chunks they filled
// (ends held).
void HeldText::drop_front(size_t n) {
  head_ += n;
  size_ -= n;
  while (chunks_ > 0 && head_ >= limits_.chunk) {
    delete[] ring_[first_chunk_];
    first_chunk_ = (first_chunk_ + 1) & (ring_capacity_ - 1);
    chunks_--;
    head_ -= limits_.chunk;
  }
}

void HeldText::append(const char* bytes, size_t n) {
  {
    EndSignalsHeld held;
    steady_ = 0;
    put_bytes(bytes, n);
    steady_ = 1;
  }
  if (size_ > limits_.spill_at) spill();
  if (file_over_ && size_ > limits_.memory_max) drop();
}

// Makes the file in the next folder that takes one; false when none does.
bool HeldText::open_file() {
  for (; next_folder_ < 2; next_folder_++) {
    Folder& folder = folders_[next_folder_];
    if (folder.name.empty()) continue;
    int fd = open_unnamed_file(folder.name);
    if (fd >= 0) {
      file_ = fd;
      return true;
    }
    folder.error = errno;
  }
  return false;
}

// Writes the first [n] bytes of memory to the file after its committed
// bytes; how many went (all, or those before the errno in *[error]).
size_t HeldText::write_file(size_t n, int* error) {
  size_t done = 0;
  size_t piece_size;
  while (const char* piece = memory_piece(done, n - done, &piece_size)) {
    ssize_t w = pwrite(file_, piece, piece_size, committed_ + off_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *error = w < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(w);
  }
  return done;
}

// All but the newest of memory goes to the file. The bytes are written
// while an end may come (it writes the file as committed and the whole of
// memory); they are committed, and taken from memory, while ends are held.
// A short write commits up to its last line end, and the file takes no
// more; a file that took nothing is closed and the next folder tried.
void HeldText::spill() {
  while (!file_over_ && size_ > limits_.spill_at) {
    if (file_ < 0 && !open_file()) {
      file_over_ = true;
      return;
    }
    size_t limit = size_ - limits_.keep;
    size_t cut = last_line_end_before(limit);
    if (cut == 0) cut = char_start_from(limit);  // a line longer than the file's share
    int error = 0;
    size_t written = write_file(cut, &error);
    size_t taken = error ? last_line_end_before(written) : written;
    size_t lines = count_lines(taken);
    size_t taken_line_end = lines ? last_line_end_before(taken) : 0;
    EndSignalsHeld held;
    steady_ = 0;
    if (lines) file_line_end_ = committed_ + off_t(taken_line_end);
    committed_ += off_t(taken);
    file_lines_ += lines;
    drop_front(taken);
    if (error) {
      Folder& folder = folders_[next_folder_++];
      folder.error = error;
      folder.took_some = committed_ > 0;
      if (committed_ > 0) {
        file_over_ = true;
      } else {
        close(file_);
        file_ = -1;
      }
    }
    steady_ = 1;
  }
}

// Memory passed its bound with no file: the oldest lines in it go, down to
// seven eighths of the bound; inside a line only when the newest line alone
// is longer. The file's unfinished last line goes with the first line end
// dropped, which ends it.
void HeldText::drop() {
  size_t need = size_ - (limits_.memory_max - limits_.memory_max / 8);
  size_t cut = find_line_end(need - 1);
  bool part = cut == kNone;
  if (part) cut = char_start_from(need);
  size_t lines = count_lines(cut);
  EndSignalsHeld held;
  steady_ = 0;
  if (first_lost_ == 0) first_lost_ = file_lines_ + 1;
  if (lines && file_line_end_ < committed_) committed_ = file_line_end_;
  lost_lines_ += lines;
  part_lost_ = part;
  drop_front(cut);
  write_note();
  steady_ = 1;
}

// The note on what was dropped, from the counts and the folders' failures
// (ends held).
void HeldText::write_note() {
  std::string text = "kiv: ";
  size_t last = first_lost_ + lost_lines_ - 1;
  if (lost_lines_ > 0) {
    text += lines_text(lost_lines_) + " printed while the full-screen view showed ";
    text += lost_lines_ == 1
                ? "is lost (line " + std::to_string(first_lost_)
                : "are lost (lines " + std::to_string(first_lost_) + " to " + std::to_string(last);
    if (part_lost_) text += ", and part of line " + std::to_string(last + 1);
    text += ")";
  } else {
    text +=
        "part of line " + std::to_string(first_lost_) + " printed while the full-screen view showed is lost";
  }
  text += ": ";
  bool named = false;
  for (const Folder& folder : folders_) {
    if (!folder.error) continue;
    std::string reason = shortened(std::strerror(folder.error), kNoteReasonMax);
    std::string name = shortened(folder.name, kNoteFolderMax);
    if (folder.took_some)
      text += (named ? "; the one in " : "the temporary file in ") + name + " took no more (" + reason + ")";
    else
      text += (named ? " nor in " : "no temporary file for them in ") + name + " (" + reason + ")";
    named = true;
  }
  if (!named) text += "no folder for a temporary file";
  size_t bound = limits_.memory_max;
  text += ", and memory holds ";
  text += bound % (size_t(1) << 20) == 0 ? std::to_string(bound >> 20) + " MiB"
                                         : std::to_string(bound) + " bytes";
  text += " at most\n";
  // The parts above are bounded so that the note always fits.
  size_t n = std::min(text.size(), kNoteMax);
  std::memcpy(note_, text.data(), n);
  note_size_ = sig_atomic_t(n);
}

std::string HeldText::tail(size_t lines) const {
  if (lines == 0 || size_ == 0) return {};
  size_t start = size_;
  // An unfinished last line is one of them; a finished one ends at its LF.
  if (at(size_ - 1) == '\n') start--;
  while (start > 0) {
    size_t line = last_line_end_before(start);
    if (line == 0) {
      start = 0;
      break;
    }
    if (--lines == 0) {
      start = line;
      break;
    }
    start = line - 1;
  }
  std::string text;
  text.reserve(size_ - start);
  size_t n;
  for (size_t offset = start; const char* piece = memory_piece(offset, kNone, &n); offset += n)
    text.append(piece, n);
  return text;
}

void HeldText::clear() {
  EndSignalsHeld held;
  steady_ = 0;
  if (file_ >= 0) close(file_);
  file_ = -1;
  committed_ = file_line_end_ = 0;
  file_lines_ = 0;
  for (size_t i = 0; i < chunks_; i++) delete[] ring_[(first_chunk_ + i) & (ring_capacity_ - 1)];
  delete[] ring_;
  ring_ = nullptr;
  ring_capacity_ = first_chunk_ = chunks_ = head_ = size_ = 0;
  for (Folder& folder : folders_) folder.error = 0, folder.took_some = false;
  next_folder_ = 0;
  file_over_ = false;
  first_lost_ = lost_lines_ = 0;
  part_lost_ = false;
  note_size_ = 0;
  steady_ = 1;
}

}  // namespace kiv
