// The held text with small limits: everything appended comes out once and
// in order by each route (a file, the second folder, memory); past memory's
// bound only whole lines go, oldest first, and the note says which and why;
// a file that takes no more ends at a line end.
#include "platform/held_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <regex>
#include <string>

#include "temp_dir.h"

namespace kiv {
namespace {

constexpr HeldTextLimits kSmall = {.spill_at = 64, .keep = 16, .memory_max = 128, .chunk = 16};

// The text as the writing out gives it: the file's committed bytes, then
// memory; and the note.
struct Out {
  std::string text;
  std::string note;
};

Out read_out(const HeldText& held) {
  Out out;
  if (held.file() >= 0) {
    out.text.resize(size_t(held.committed()));
    EXPECT_EQ(pread(held.file(), out.text.data(), out.text.size(), 0), ssize_t(out.text.size()));
  }
  size_t n;
  for (const char* piece; (piece = held.memory_piece(out.text.size() - size_t(held.committed()), 7, &n));)
    out.text.append(piece, n);
  const char* note = held.note(&n);
  out.note.assign(note, n);
  return out;
}

std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; i++) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Appends lines [from] to [to], each in two pieces, as prints come.
void append_lines(HeldText& held, int from, int to) {
  for (int i = from; i <= to; i++) {
    std::string line = "line " + std::to_string(i) + "\n";
    held.append(line.data(), 3);
    held.append(line.data() + 3, line.size() - 3);
  }
}

// The file-size limit of this process, and SIGXFSZ ignored, while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit before_;
  sighandler_t old_handler_;
};

TEST(HeldTextTest, EveryRouteGivesAllInOrder) {
  test::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  struct Case {
    const char* name;
    std::string first, second;
    rlim_t file_limit;  // 0: none
    bool file;          // a file holds the older part
  } cases[] = {
      {.name = "in the first folder", .first = dir.path(), .second = missing, .file_limit = 0, .file = true},
      {.name = "in the second folder", .first = missing, .second = dir.path(), .file_limit = 0, .file = true},
      {.name = "no folder", .first = missing, .second = missing, .file_limit = 0, .file = false},
      // files are made but take nothing
      {.name = "no file takes any",
       .first = dir.path(),
       .second = dir.path(),
       .file_limit = 1,
       .file = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FileSizeLimit> limit;
    if (c.file_limit) limit.emplace(c.file_limit);
    HeldText held({.spill_at = 64, .keep = 16, .memory_max = 4096, .chunk = 16});
    held.set_folders(c.first.c_str(), c.second.c_str());
    // pieces of every length across the chunks, characters of 2 and 3 bytes
    // among them
    std::string all;
    for (int i = 0; i < 200; i++) all += "é" + std::to_string(i) + (i % 7 ? "€ " : "\n");
    all += "\nend\n";
    for (size_t at = 0, n = 1; at < all.size(); at += n, n = n % 23 + 1) {
      held.append(all.data() + at, std::min(n, all.size() - at));
      EXPECT_LE(held.memory_size(), c.file ? 64 + 23 : 4096u);
    }
    Out out = read_out(held);
    EXPECT_EQ(out.text, all);
    EXPECT_EQ(out.note, "");
    EXPECT_EQ(held.file() >= 0, c.file);
    EXPECT_EQ(held.tail(1), "end\n");
    held.clear();
    EXPECT_EQ(read_out(held).text, "");
  }
}

TEST(HeldTextTest, PastItsBoundMemoryDropsTheOldestWholeLines) {
  test::TempDir dir;
  const std::string a = dir.path() + "/a", b = dir.path() + "/b";
  HeldText held(kSmall);
  held.set_folders(a.c_str(), b.c_str());
  append_lines(held, 1, 14);  // 124 bytes: all kept
  EXPECT_EQ(read_out(held).text, lines(1, 14));
  for (int i = 15; i <= 300; i++) {
    append_lines(held, i, i);
    ASSERT_LE(held.memory_size(), kSmall.memory_max);
  }
  Out out = read_out(held);
  std::smatch first;
  ASSERT_TRUE(std::regex_search(out.text, first, std::regex("^line (\\d+)\n"))) << out.text;
  int kept = std::stoi(first[1]);
  EXPECT_EQ(out.text, lines(kept, 300));
  EXPECT_GE(out.text.size(), kSmall.memory_max * 7 / 8 - 9);
  EXPECT_EQ(out.note, "kiv: " + std::to_string(kept - 1) +
                          " lines printed while the full-screen view showed are lost " + "(lines 1 to " +
                          std::to_string(kept - 1) + "): no temporary file for them in " + a +
                          " (No such file or directory) nor in " + b +
                          " (No such file or directory), and memory holds 128 bytes at most\n");
  EXPECT_EQ(held.tail(2), lines(299, 300));
}

TEST(HeldTextTest, AFileThatTakesNoMoreKeepsWholeLinesAndMemoryTheRest) {
  test::TempDir dir;
  HeldText held({.spill_at = 64, .keep = 16, .memory_max = 256, .chunk = 16});
  held.set_folders(dir.path().c_str(), "");
  FileSizeLimit limit(100);
  append_lines(held, 1, 20);
  // a write past 100 bytes was short: the file ends at the last line end
  // before it, and nothing is lost
  const std::string text = lines(1, 20);
  const size_t file_end = text.rfind('\n', 99) + 1;
  const int file_lines = int(std::count(text.begin(), text.begin() + long(file_end), '\n'));
  EXPECT_EQ(held.committed(), off_t(file_end));
  Out out = read_out(held);
  EXPECT_EQ(out.text, text);
  EXPECT_EQ(out.note, "");
  append_lines(held, 21, 100);
  out = read_out(held);
  const std::string after_file = out.text.substr(std::min(file_end, out.text.size()));
  std::smatch gap;
  ASSERT_TRUE(std::regex_search(after_file, gap, std::regex("^line (\\d+)\n"))) << out.text;
  int kept = std::stoi(gap[1]);
  EXPECT_EQ(out.text, lines(1, file_lines) + lines(kept, 100));
  EXPECT_EQ(out.note, "kiv: " + std::to_string(kept - file_lines - 1) +
                          " lines printed while the full-screen view " + "showed are lost (lines " +
                          std::to_string(file_lines + 1) + " to " + std::to_string(kept - 1) +
                          "): the temporary file in " + dir.path() +
                          " took no more (File too large), and memory holds 256 bytes at most\n");
}

TEST(HeldTextTest, ALineCutByTheFileGoesWholeWithTheFirstDrop) {
  // a line longer than the file's share goes to the file in part; when the
  // file then fails and memory drops, that line goes whole, and no two
  // lines meet
  test::TempDir dir;
  HeldText held(kSmall);
  held.set_folders(dir.path().c_str(), "");
  append_lines(held, 1, 2);
  const std::string longest = "L" + std::string(100, '-') + "\n";
  held.append(longest.data(), 90);
  ASSERT_GT(held.committed(), off_t(lines(1, 2).size()));  // inside the long line
  FileSizeLimit limit(rlim_t(held.committed()));
  held.append(longest.data() + 90, longest.size() - 90);
  append_lines(held, 3, 40);
  Out out = read_out(held);
  std::smatch first;
  ASSERT_TRUE(std::regex_search(out.text, first, std::regex("^line 1\nline 2\nline (\\d+)\n"))) << out.text;
  int kept = std::stoi(first[1]);
  EXPECT_EQ(out.text, lines(1, 2) + lines(kept, 40));
  EXPECT_NE(
      out.note.find("kiv: " + std::to_string(kept - 2) + " lines printed while the full-screen view showed " +
                    "are lost (lines 3 to " + std::to_string(kept) + "): the temporary file in "),
      std::string::npos)
      << out.note;
}

TEST(HeldTextTest, ALineLongerThanMemoryLosesItsStart) {
  test::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  HeldText held(kSmall);
  held.set_folders(missing.c_str(), "");
  std::string line;
  for (int i = 0; i < 100; i++) line += "é";  // 200 bytes, no line end
  held.append(line.data(), line.size());
  Out out = read_out(held);
  EXPECT_EQ(out.text, line.substr(line.size() - out.text.size()));  // from a character's start
  EXPECT_LE(out.text.size(), kSmall.memory_max);
  EXPECT_TRUE(
      out.note.starts_with("kiv: part of line 1 printed while the full-screen view showed is lost: no "))
      << out.note;
  held.append("\n", 1);
  append_lines(held, 2, 4);
  out = read_out(held);
  EXPECT_EQ(out.text, lines(2, 4));
  EXPECT_TRUE(
      out.note.starts_with("kiv: 1 line printed while the full-screen view showed is lost (line 1): no "))
      << out.note;
}

TEST(HeldTextTest, TheNoteComesOutWholeWhateverTheFolderName) {
  test::TempDir dir;
  const std::string deep =
      dir.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f');
  HeldText held(kSmall);
  held.set_folders(deep.c_str(), "/nonexistent-too");
  append_lines(held, 1, 40);
  Out out = read_out(held);
  EXPECT_LT(out.note.size(), HeldText::kNoteMax);
  EXPECT_TRUE(
      out.note.ends_with("ffffffffff (No such file or directory) nor in /nonexistent-too (No such file or "
                         "directory), and memory "
                         "holds 128 bytes at most\n"))
      << out.note;
  EXPECT_NE(out.note.find("in " + dir.path().substr(0, 10)), std::string::npos) << out.note;
  EXPECT_NE(out.note.find("..."), std::string::npos) << out.note;
}

}  // namespace
}  // namespace kiv
