// Text held back to be written out later in the order it came, however
// much of it comes: the older part in an unnamed temporary file, the newest
// in memory. The full-screen view keeps what its actors print here
// (terminal_gui.h).
//
// Memory is a ring of equal chunks, filled in order: a byte's place is
// found by arithmetic, appending copies only the new bytes, and dropping
// from the front frees whole chunks, so no append moves what is held.
//
// Past [spill_at] bytes in memory, all but about the last [keep] go to the
// file, cut after a line end (inside a line only when no line ends there).
// The file is made in the first folder, else in the second; one that takes
// nothing at its first write (a full disk, the file-size limit) is given up
// for the next. Once the file takes no more (a short write), it keeps
// what it took up to its last whole line and the rest stays in memory, so
// no line is cut in two by a failure. With no file, memory holds up to
// [memory_max]; past it the oldest lines in memory are dropped (down to
// seven eighths of it, so that a drop does not come with every append), and
// the note tells how many, which, and why.
//
// Every change is made while the signals that end the process are held
// back (EndSignalsHeld), and steady_q is false meanwhile: the before-exit
// hook, which reads the file's committed part, the memory and the note
// through the const members below (async-signal-safe: no allocation), finds
// them consistent. The bytes written to the file count only once committed.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>

namespace kiv {

struct HeldTextLimits {
  size_t spill_at;    // memory past this sends its older part to the file
  size_t keep;        // at least this much of the newest stays in memory
  size_t memory_max;  // with no file, memory holds at most this
  size_t chunk;       // the size of a memory chunk
};

class HeldText {
 public:
  explicit HeldText(const HeldTextLimits& limits) : limits_(limits) {}
  ~HeldText() { clear(); }
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;

  // The folders a file may be made in, tried in this order ("" or null: no
  // such folder). Takes effect for the next file; the names are copied.
  void set_folders(const char* first, const char* second);

  // Adds [n] bytes at the end. MAY ALLOCATE.
  void append(const char* bytes, size_t n);
  // Forgets everything held, closes the file and frees the memory.
  void clear();

  // False while a change is under way.
  bool steady_q() const { return steady_ != 0; }
  // The file (-1: none) and its committed bytes, the older part of the text.
  int file() const { return file_; }
  off_t committed() const { return committed_; }
  // The bytes in memory, after the file's.
  size_t memory_size() const { return size_; }
  // The bytes of memory from [offset] on that lie together, at most
  // [max]: their start, with their count in *[n] (null and 0 past the end
  // or for [max] 0).
  const char* memory_piece(size_t offset, size_t max, size_t* n) const;
  // The note on what was dropped, ending in a line feed (*[n] 0: none).
  const char* note(size_t* n) const {
    *n = size_t(note_size_);
    return note_;
  }

  // The last [lines] lines in memory (an unfinished last line counts as
  // one), or all of memory when it holds fewer.
  std::string tail(size_t lines) const;

  // The longest a note can be: the folder names in it are shortened to fit.
  static constexpr size_t kNoteMax = 1024;

 private:
  struct Folder {
    std::string name;
    int error = 0;           // why it failed (0: untried or in use)
    bool took_some = false;  // it failed after the file there took some
  };

  char& at(size_t offset) const;
  size_t find_line_end(size_t from) const;
  size_t last_line_end_before(size_t end) const;
  size_t count_lines(size_t end) const;
  size_t char_start_from(size_t offset) const;
  void put_bytes(const char* bytes, size_t n);
  void drop_front(size_t n);
  bool open_file();
  size_t write_file(size_t n, int* error);
  void spill();
  void drop();
  void write_note();

  HeldTextLimits limits_;
  Folder folders_[2];
  size_t next_folder_ = 0;  // the folder the next file is made in
  bool file_over_ = false;  // no file takes more: memory alone from now on
  volatile sig_atomic_t steady_ = 1;

  int file_ = -1;
  off_t committed_ = 0;
  off_t file_line_end_ = 0;  // the committed bytes up to the last line end
  size_t file_lines_ = 0;    // the line ends among them

  char** ring_ = nullptr;  // ring_capacity_ chunk pointers, a power of two
  size_t ring_capacity_ = 0;
  size_t first_chunk_ = 0;  // the ring's slot of the oldest chunk
  size_t chunks_ = 0;
  size_t head_ = 0;  // where memory starts in the oldest chunk
  size_t size_ = 0;

  // What was dropped: the first line lost (1-based), the lines lost whole,
  // and whether the line after them lost a part.
  size_t first_lost_ = 0;
  size_t lost_lines_ = 0;
  bool part_lost_ = false;
  char note_[kNoteMax];
  volatile sig_atomic_t note_size_ = 0;
};

}  // namespace kiv
