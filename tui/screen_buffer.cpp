// The screen grid (screen_buffer.h): palette, text writer with its parser of
// embedded SGR sequences, and the frame writer.
//
// Nothing here allocates series or runs Kiv code: the grid and the output
// buffer are on the platform heap.
#include "tui/screen_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/char_width.h"
#include "runtime/unicode.h"

namespace kiv {

// ---------------------------------------------------------------- colours

namespace {

// Six intensity levels of the 6x6x6 colour cube, indexed by one channel's cube digit (0-5);
// palette_rgb and palette_nearest share them.
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
constexpr uint32_t kSystemColors[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                        0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Maps a channel 0-255 to the cube digit whose level is nearest: below 48 gives 0, 48-114 gives 1,
// above that (v - 35) / 40, so 115 gives 2, 200 gives 4 and 255 gives 5.
uint32_t cube_level(uint32_t v) { return v < 48 ? 0 : v <= 114 ? 1 : (v - 35) / 40; }

// Squared Euclidean distance between a packed 0xRRGGBB and separate r, g, b. The largest value, 3
// * 255 * 255, fits easily in int32_t.
uint32_t distance2(uint32_t rgb, uint32_t r, uint32_t g, uint32_t b) {
  int32_t dr = int32_t((rgb >> 16) & 0xFF) - int32_t(r);
  int32_t dg = int32_t((rgb >> 8) & 0xFF) - int32_t(g);
  int32_t db = int32_t(rgb & 0xFF) - int32_t(b);
  return uint32_t(dr * dr + dg * dg + db * db);
}

}  // namespace

// Indices above 255 wrap to their low byte. Cube example: index 67 gives c = 51, so red digit 51 /
// 36 = 1 (95), green (51 / 6) % 6 = 2 (135) and blue 51 % 6 = 3 (175).
uint32_t palette_rgb(uint32_t index) {
  index &= 0xFF;
  if (index < 16) return kSystemColors[index];
  if (index < 232) {
    uint32_t c = index - 16;
    return uint32_t(kCubeLevels[c / 36]) << 16 | uint32_t(kCubeLevels[(c / 6) % 6]) << 8 | kCubeLevels[c % 6];
  }
  // The 24-entry grey ramp: 232 gives 8 and 255 gives 238, in steps of 10.
  uint32_t grey = 8 + 10 * (index - 232);
  return grey << 16 | grey << 8 | grey;
}

// Channels above 255 are clamped first. Example r = g = b = 128: the cube digits are (128 - 35) /
// 40 = 2 each, so cube index 102 (135,135,135) at distance 147. The grey step is (128 - 3) / 10 =
// 12, so index 244 (128,128,128) at distance 0 wins. On a tie the cube is kept.
uint32_t palette_nearest(uint32_t r, uint32_t g, uint32_t b) {
  r = std::min(r, 255u);
  g = std::min(g, 255u);
  b = std::min(b, 255u);
  uint32_t cube = 16 + 36 * cube_level(r) + 6 * cube_level(g) + cube_level(b);
  uint32_t average = (r + g + b) / 3;
  // Picks the ramp step nearest the channel average. Averages below 3 use step 0 and averages
  // above 238 use step 23, which keeps the index within 232-255.
  uint32_t step = average > 238 ? 23 : average < 3 ? 0 : (average - 3) / 10;
  uint32_t grey = 232 + step;
  return distance2(palette_rgb(grey), r, g, b) < distance2(palette_rgb(cube), r, g, b) ? grey : cube;
}

// Red is the low byte and blue is bits 16-23, the reverse of the 0xRRGGBB layout that palette_rgb
// returns. The result is always a palette colour, even on a true-colour terminal.
uint32_t color_of_packed(uint32_t packed) {
  if ((packed >> 24) == 255) return kColorDefault;
  return color_palette(palette_nearest(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF));
}

uint32_t color_at_depth(uint32_t r, uint32_t g, uint32_t b, int32_t depth) {
  if (depth == kColorDepthTrue) return color_true(r, g, b);
  return color_palette(palette_nearest(r, g, b));
}

// Either argument may be null. When nothing mentions "256", including when both are null, true
// colour is assumed.
int32_t color_depth_of(const char* colorterm, const char* term) {
  if (colorterm && (std::strstr(colorterm, "24bit") || std::strstr(colorterm, "truecolor")))
    return kColorDepthTrue;
  if ((colorterm && std::strstr(colorterm, "256")) || (term && std::strstr(term, "256")))
    return kColorDepthPalette;
  return kColorDepthTrue;
}

// ---------------------------------------------------------------- the grid

ScreenBuffer& tui_screen() {
  // One grid for the whole program, built on the first call and never destroyed before exit.
  static ScreenBuffer screen;
  return screen;
}

// Drops the frame state and the marks, but not the cells vector, so the allocation survives.
// Setting width and height to 0 makes the next screen_resize to any nonzero size count as a
// change, which clears the cells.
void screen_reset(ScreenBuffer& screen) {
  int32_t depth = screen.color_depth;
  screen.width = 0;
  screen.height = 0;
  screen.marks.clear();
  screen.out.clear();
  screen.lines_drawn = 0;
  screen.caret_column = -1;
  screen.caret_row = -1;
  screen.origin_row = 0;
  screen.scroll_row = 0;
  screen.something_drawn = false;
  screen.redraw_needed = false;
  screen.full_screen = false;
  screen.alternate_entered = false;
  screen.color_depth = depth;
}

// Resizing to the current size returns early and keeps the drawn cells. Otherwise the vector only
// grows, never shrinks, and the whole in-use area is cleared. Cells that once belonged to a larger
// grid stay allocated but are outside width x height.
void screen_resize(ScreenBuffer& screen, int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == screen.width && height == screen.height) return;
  size_t need = size_t(width) * size_t(height);
  if (need > screen.cells.size()) screen.cells.resize(need);
  screen.width = width;
  screen.height = height;
  screen_clear(screen);
}

namespace {

// A cell count from a float coordinate difference: truncated, never negative.
int32_t cells_of(float value) {
  // Written as !(value > 0) so that NaN and negative differences both give 0.
  if (!(value > 0.0f)) return 0;
  // Caps huge spans before the int conversion, which would be undefined for out-of-range floats.
  if (value >= 65535.0f) return 65535;
  return int32_t(value);
}

}  // namespace

void screen_resize_to(ScreenBuffer& screen, float x1, float y1, float x2, float y2, int32_t columns,
                      int32_t rows) {
  screen_resize(screen, std::min(cells_of(x2 - x1), std::max(columns, 0)),
                std::min(cells_of(y2 - y1), std::max(rows, 0)));
}

void screen_clear(ScreenBuffer& screen) {
  // Only the width x height prefix is zeroed. Clearing marks is required because a zeroed cell no
  // longer refers to its mark string.
  std::fill(screen.cells.begin(), screen.cells.begin() + size_t(screen.width) * screen.height, ScreenCell{});
  screen.marks.clear();
}

namespace {

// Can return an inverted rectangle when the two don't overlap. Callers rely on the loop bounds or
// on empty() to do nothing in that case.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return ScreenRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
}

}  // namespace

// Filled cells get the default foreground, no attributes and no marks, which detaches any
// combining marks they carried.
void screen_fill(ScreenBuffer& screen, const ScreenRect& rect, uint32_t background) {
  ScreenRect r = intersect(rect, screen.bounds());
  for (int32_t y = r.top; y < r.bottom; y++)
    for (int32_t x = r.left; x < r.right; x++)
      *screen.at(x, y) = ScreenCell{' ', background, kColorDefault, 0};
}

bool screen_put(ScreenBuffer& screen, const ScreenRect& clip, int32_t x, int32_t y, uint32_t code,
                uint32_t foreground, uint32_t background, uint32_t attributes, bool keep_background) {
  ScreenRect r = intersect(clip, screen.bounds());
  // A password cell is drawn as one star, so a double-width character with kAttrPassword takes
  // only one cell.
  int width = char_width(code) == 2 && !(attributes & kAttrPassword) ? 2 : 1;
  // The x + width test rejects a double-width character whose right half would fall outside, so
  // both at() calls below are inside the grid.
  if (y < r.top || y >= r.bottom || x < r.left || x + width > r.right) return false;
  ScreenCell* cell = screen.at(x, y);
  cell->code = code;
  cell->marks = 0;
  cell->foreground = foreground;
  if (!keep_background) cell->background = background;
  cell->attributes = attributes & ~kAttrContinuation;
  if (width == 2) {
    ScreenCell* next = screen.at(x + 1, y);
    next->code = 0;
    next->marks = 0;
    next->foreground = foreground;
    if (!keep_background) next->background = background;
    // The right half keeps code 0 and is tagged kAttrContinuation so the frame writer skips it.
    // The left half has that bit cleared in case the caller passed it.
    next->attributes = attributes | kAttrContinuation;
  }
  return true;
}

// ---------------------------------------------------------------- embedded SGR

namespace {

constexpr uint32_t kEscape = 0x1B;

// What the SGR codes 1-9 and 21-29 set and clear (6: none).
constexpr uint32_t kSgrAttributeBits[9] = {kAttrBold, kAttrDim,     kAttrItalic,  kAttrUnderline, kAttrBlink,
                                           0,         kAttrInverse, kAttrConceal, kAttrStrike};

// The current colours and attributes while a text is written.
struct PenState {
  uint32_t foreground;
  uint32_t background;
  bool background_set;
  uint32_t attributes;  // the text's own, before the render attributes
};

// Code 0 returns to the render record's colours and clears the text's own attributes. Codes 39 and
// 49 give color_16(9), the default. Bright codes 90-97 and 100-107 map to 16-colour indices 10-17.
// Any code not matched here is ignored.
void apply_sgr(PenState& pen, uint32_t code, const RenderRecord& render) {
  if (code == 0) {
    pen = PenState{render.foreground, render.background, render.background_set, 0};
  } else if (code >= 1 && code <= 9) {
    pen.attributes |= kSgrAttributeBits[code - 1];
  } else if (code >= 21 && code <= 29) {
    pen.attributes &= ~kSgrAttributeBits[code - 21];
  } else if (code >= 30 && code <= 39 && code != 38) {
    pen.foreground = color_16(code - 30);
  } else if (code >= 40 && code <= 49 && code != 48) {
    pen.background = color_16(code - 40);
    pen.background_set = true;
  } else if (code >= 90 && code <= 97) {
    pen.foreground = color_16(code - 80);
  } else if (code >= 100 && code <= 107) {
    pen.background = color_16(code - 90);
    pen.background_set = true;
  }
}

void apply_sgr_group(PenState& pen, const uint32_t* params, int count, const RenderRecord& render) {
  // Only the exact three-parameter form 38;5;N or 48;5;N selects a palette colour. Any other group
  // is applied one code at a time.
  if (count == 3 && params[1] == 5 && (params[0] == 38 || params[0] == 48)) {
    if (params[0] == 38) {
      pen.foreground = color_palette(params[2]);
    } else {
      pen.background = color_palette(params[2]);
      pen.background_set = true;
    }
    return;
  }
  for (int i = 0; i < count; i++) apply_sgr(pen, params[i], render);
}

// Parses the sequence at [text][0] (an ESC) of [count] characters; returns
// how many it consumed: 0 when it is no CSI sequence (the ESC is then a
// character). SGR sequences change [pen]; the other commands change nothing.
// A sequence broken by a character that cannot belong to it ends before
// that character; one cut by the end of the text takes the rest.
size_t parse_embedded_csi(const uint32_t* text, size_t count, PenState& pen, const RenderRecord& render) {
  // The caller has checked that text[0] is ESC. Without a following '[', 0 tells it to treat the
  // ESC as an ordinary character.
  if (count < 2 || text[1] != '[') return 0;
  uint32_t params[3] = {0, 0, 0};
  int group = 0;
  bool digits = false;
  size_t i = 2;
  for (; i < count; i++) {
    uint32_t c = text[i];
    if (c >= '0' && c <= '9') {
      // Each number is reduced modulo 65535 as it accumulates, so long digit runs cannot overflow.
      // Digits past the third group are ignored.
      if (group < 3) params[group] = (params[group] * 10 + (c - '0')) % 65535;
      digits = true;
    } else if (c == ';') {
      // Parameters are handled in groups of three. Example: ESC[1;31;4;5m applies {1,31,4} at the
      // third ';' and then 5 at 'm', giving bold, red, underline and blink.
      if (group == 2) {
        apply_sgr_group(pen, params, 3, render);
        params[0] = params[1] = params[2] = 0;
        group = 0;
      } else {
        group++;
      }
      digits = false;
    } else if (c >= 0x40 && c <= 0x7E) {
      if (c == 'm') {
        int n = group + 1;
        // ESC [ m and a trailing ";" apply what was given; a bare ESC [ m resets.
        if (group == 0 && !digits) n = 1;
        apply_sgr_group(pen, params, n, render);
      }
      return i + 1;
    } else if (c < 0x20 || c > 0x7E) {
      // A control or non-ASCII character ends the sequence before itself, so that character is
      // still written as text.
      return i;
    }
  }
  return i;
}

}  // namespace

// Unlike parse_embedded_csi, a sequence that is broken or cut short yields 0 rather than the
// consumed length.
size_t embedded_sequence_length(const uint32_t* text, size_t count) {
  if (count < 2 || text[0] != kEscape || text[1] != '[') return 0;
  for (size_t i = 2; i < count; i++) {
    uint32_t c = text[i];
    if (c >= 0x40 && c <= 0x7E) return i + 1;
    if (c < 0x20 || c > 0x7E) return 0;
  }
  return 0;
}

namespace {

// The characters of a text, its embedded sequences (when [embedded])
// applied to the pen on the way rather than given out.
struct TextReader {
  const uint32_t* text;
  size_t count;
  bool embedded;
  size_t i = 0;
  // The position i persists between calls, so one reader walks the text once. Several sequences in
  // a row are all applied before the next character is returned.
  bool next(PenState& pen, const RenderRecord& render, uint32_t* code) {
    while (i < count) {
      if (embedded && text[i] == kEscape) {
        size_t used = parse_embedded_csi(text + i, count - i, pen, render);
        if (used) {
          i += used;
          continue;
        }
      }
      *code = text[i++];
      return true;
    }
    return false;
  }
};

// A character's cell width as the writer stores it: control codes take one
// cell (drawn as a space), a password cell always one.
int stored_width(uint32_t code, uint32_t attributes) {
  int width = char_width(code);
  if (width == 2 && (attributes & kAttrPassword)) return 1;
  return width;
}

// Control codes never reach the terminal: drawn as spaces.
uint32_t printable(uint32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0) ? ' ' : code; }

// Adds the width-0 character [code] to those [cell] carries.
void join_mark(ScreenBuffer& screen, ScreenCell& cell, uint32_t code) {
  // Mark strings are numbered from 1, and 0 means none. A new entry is added on a cell's first
  // mark. An entry orphaned when its cell is overwritten stays in the vector until screen_clear.
  if (cell.marks == 0) {
    screen.marks.emplace_back();
    cell.marks = uint32_t(screen.marks.size());
  }
  screen.marks[cell.marks - 1] += char32_t(code);
}

// The writer's walk over characters, shared by plain and rich text. [next]
// yields the next character (false at the end) with its code, foreground and
// attributes; it may consume embedded sequences on the way.
template <typename Next>
void write_cells(ScreenBuffer& screen, int32_t x, int32_t y, const ScreenRect& clip_in,
                 const RenderRecord& render, const PenState& pen_start, Next next) {
  // The walk keeps its row and column outside the clip too, so characters above the top or left of
  // the left edge still advance the position without being stored.
  ScreenRect clip = intersect(clip_in, screen.bounds());
  if (clip.empty()) return;
  bool wrap = render.para & kParaWrap;
  int32_t col = x;
  int32_t row = y;
  bool skipping = false;  // past the right edge without wrapping: until the next newline
  PenState pen = pen_start;
  uint32_t code = 0;
  uint32_t foreground = 0;
  uint32_t attributes = 0;
  ScreenCell* last = nullptr;  // the cell of the character stored last on this row
  // Stops once the row passes the clip's bottom, so the rest of the text is never read or parsed.
  while (row < clip.bottom && next(pen, &code, &foreground, &attributes)) {
    if (code == '\n') {
      row++;
      col = x;
      skipping = false;
      last = nullptr;
      continue;
    }
    if (code == '\r' || skipping) continue;
    int width = stored_width(code, attributes);
    if (width == 0) {
      // A combining mark joins only the last character stored on this row. After a newline, a wide
      // character that was skipped, or a character that was not stored, it is dropped.
      if (last && code != 0) join_mark(screen, *last, code);
      continue;
    }
    last = nullptr;
    if (col + width > clip.right) {
      if (!wrap) {
        skipping = true;
        continue;
      }
      // A character wider than a whole line is dropped rather than wrapped for ever.
      if (col == x) continue;
      row++;
      col = x;
      if (row >= clip.bottom) break;
      if (col + width > clip.right) continue;
    }
    if (row >= clip.top && col >= clip.left) {
      ScreenCell* cell = screen.at(col, row);
      last = cell;
      cell->code = printable(code);
      cell->marks = 0;
      cell->foreground = foreground;
      // Without an SGR background or a rich-cell backdrop, the cell keeps the background already
      // drawn beneath it, such as a screen_fill.
      if (pen.background_set) cell->background = pen.background;
      cell->attributes = attributes;
      if (width == 2) {
        ScreenCell* right = screen.at(col + 1, row);
        *right = ScreenCell{0, cell->background, foreground, attributes | kAttrContinuation};
      }
    }
    col += width;
  }
}

}  // namespace

void screen_write_text(ScreenBuffer& screen, const uint32_t* text, size_t count, int32_t x, int32_t y,
                       const ScreenRect& clip, const RenderRecord& render) {
  // The reader and the pen carry embedded-SGR changes from one character to the next. Render
  // attributes are OR'ed on top so that an SGR 0 cannot remove them.
  TextReader reader{text, count, (render.flags & kRenderEmbeddedSgr) != 0};
  PenState start{render.foreground, render.background, render.background_set, 0};
  write_cells(screen, x, y, clip, render, start,
              [&](PenState& pen, uint32_t* code, uint32_t* foreground, uint32_t* attributes) {
                if (!reader.next(pen, render, code)) return false;
                *foreground = pen.foreground;
                *attributes = pen.attributes | render.attributes;
                return true;
              });
}

void screen_write_rich(ScreenBuffer& screen, const RichCell* cells, size_t count, int32_t x, int32_t y,
                       const ScreenRect& clip, const RenderRecord& render) {
  size_t i = 0;
  const PenState start{render.foreground, render.background, render.background_set, 0};
  write_cells(screen, x, y, clip, render, start,
              [&](PenState& pen, uint32_t* code, uint32_t* foreground, uint32_t* attributes) {
                if (i >= count) return false;
                *code = cells[i].code;
                *foreground = cells[i].foreground;
                *attributes = cells[i].attributes | render.attributes;
                // A default backdrop falls back to the render record's background, and overwrites
                // the cell only when that background was set.
                const bool backdrop = cells[i].background != kColorDefault;
                pen.background = backdrop ? cells[i].background : start.background;
                pen.background_set = backdrop || start.background_set;
                i++;
                return true;
              });
}

namespace {

template <typename Next>
TextMeasure measure(int32_t wrap_width, Next next) {
  // An empty text still measures as one line of width 0. Example: "abcde" with wrap_width 2 gives
  // {2, 3}.
  TextMeasure m{0, 1};
  int32_t line = 0;
  uint32_t code = 0;
  while (next(&code)) {
    if (code == '\n') {
      m.width = std::max(m.width, line);
      m.lines++;
      line = 0;
      continue;
    }
    if (code == '\r') continue;
    int width = char_width(code);
    if (wrap_width >= 0 && line + width > wrap_width) {
      // A character wider than the wrap width stops the measure. The lines and width counted so
      // far are returned.
      if (line == 0) break;  // not even one character fits
      m.width = std::max(m.width, line);
      m.lines++;
      line = 0;
    }
    line += width;
  }
  m.width = std::max(m.width, line);
  return m;
}

}  // namespace

TextMeasure text_measure(const uint32_t* text, size_t count, int32_t wrap_width, bool embedded_sgr) {
  TextReader reader{text, count, embedded_sgr};
  // The pen and render values only let parse_embedded_csi run. Their colours never affect the
  // measure, which only needs the sequences skipped.
  PenState pen{};
  RenderRecord render;
  return measure(wrap_width, [&](uint32_t* code) { return reader.next(pen, render, code); });
}

TextMeasure text_measure_rich(const RichCell* cells, size_t count, int32_t wrap_width) {
  size_t i = 0;
  return measure(wrap_width, [&](uint32_t* code) {
    if (i >= count) return false;
    *code = cells[i++].code;
    return true;
  });
}

// ---------------------------------------------------------------- output

namespace {

// Loops because write may accept fewer bytes than asked. An interrupted call is retried, and any
// other error gives false with the rest unwritten.
bool write_stdout(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// The output function screen_flush sends frames through; screen_set_output replaces it.
ScreenOutputFn g_output = write_stdout;

void append_number(std::string& out, int32_t n) {
  char digits[16];
  // Sixteen bytes hold any int32 in decimal with its sign and terminator, so len is never
  // truncated.
  int len = std::snprintf(digits, sizeof digits, "%d", n);
  out.append(digits, size_t(len));
}

void append_csi(std::string& out, int32_t n, char final) {
  out += "\033[";
  append_number(out, n);
  out += final;
}

// [code] as UTF-8; what is no character as U+FFFD.
void append_utf8(std::string& out, uint32_t code) {
  // Code points outside Unicode, and surrogate halves, become U+FFFD so that utf8_put is always
  // given a scalar value.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  uint8_t utf8[4];
  uint8_t* end = utf8_put(utf8, code);
  out.append(reinterpret_cast<const char*>(utf8), size_t(end - utf8));
}

void append_sgr(std::string& out, const char* code) {
  out += "\033[";
  out += code;
  out += 'm';
}

// The SGR parameters of colour [color] as foreground or background.
void append_color(std::string& out, uint32_t color, bool foreground) {
  out += "\033[";
  // The kind byte is masked off, so v >> 16 below is exactly the red channel.
  uint32_t v = color & 0xFFFFFF;
  switch (color_kind(color)) {
    case kColorKindDefault: out += foreground ? "39" : "49"; break;
    case kColorKind16: {
      uint32_t i = v & 0xFF;
      // 16-colour indices 0-7 map to 30-37 or 40-47, and 10-17 to 90-97 or 100-107. Example:
      // color_16(12) as foreground gives ESC[92m.
      if (i <= 7)
        append_number(out, int32_t((foreground ? 30 : 40) + i));
      else if (i == 8)
        out += '0';
      else if (i == 9)
        out += foreground ? "39" : "49";
      else if (i <= 17)
        append_number(out, int32_t((foreground ? 90 : 100) + i - 10));
      else
        out += '0';
      break;
    }
    case kColorKindPalette:
      out += foreground ? "38;5;" : "48;5;";
      append_number(out, int32_t(v & 0xFF));
      break;
    case kColorKindTrue:
      out += foreground ? "38;2;" : "48;2;";
      append_number(out, int32_t(v >> 16));
      out += ';';
      append_number(out, int32_t((v >> 8) & 0xFF));
      out += ';';
      append_number(out, int32_t(v & 0xFF));
      break;
    default: out += '0';
  }
  out += 'm';
}

}  // namespace

ScreenOutputFn screen_set_output(ScreenOutputFn output) {
  ScreenOutputFn old = g_output;
  // A null argument restores write_stdout. Returning the old function lets a caller put it back
  // later.
  g_output = output ? output : write_stdout;
  return old;
}

void screen_flush(ScreenBuffer& screen) {
  // The whole frame goes out in one output call. out is emptied whether or not the output reports
  // success, so a failed frame is not resent.
  if (!screen.out.empty()) g_output(screen.out.data(), screen.out.size());
  screen.out.clear();
}

void sgr_transition(std::string& out, const ScreenCell& from, const ScreenCell& to) {
  uint32_t a = from.attributes;
  uint32_t b = to.attributes;
  // Bold and dim share their off code: turning one off turns both off, so
  // the one that stays on is set again after it.
  bool weight_off = ((a & kAttrBold) && !(b & kAttrBold)) || ((a & kAttrDim) && !(b & kAttrDim));
  if (weight_off) a &= ~(kAttrBold | kAttrDim);
  auto toggle = [&](uint32_t bit, const char* on, const char* off) {
    if ((a & bit) == (b & bit)) return;
    append_sgr(out, (b & bit) ? on : off);
  };
  if (weight_off) append_sgr(out, "22");
  toggle(kAttrDim, "2", "22");
  toggle(kAttrInverse, "7", "27");
  toggle(kAttrBold, "1", "22");
  toggle(kAttrItalic, "3", "23");
  toggle(kAttrStrike, "9", "29");
  toggle(kAttrUnderline, "4", "24");
  if (from.foreground != to.foreground) append_color(out, to.foreground, true);
  if (from.background != to.background) append_color(out, to.background, false);
}

void screen_build_frame(ScreenBuffer& screen, bool caret_shown) {
  if (screen.width <= 0 || screen.height <= 0) return;
  std::string& out = screen.out;
  // Keeps out's capacity at 2000 bytes or more. A grown buffer is kept across frames, since
  // clear() does not release it.
  if (out.capacity() < 2000) out.reserve(2000);
  if (screen.full_screen) {
    // The full-screen area starts at the home position. The inline area is reached by moving up
    // the lines_drawn rows the last frame left above the cursor, then erasing from there to the
    // screen's end.
    out += "\033[H";
  } else {
    out += '\r';
    if (screen.lines_drawn > 0) append_csi(out, screen.lines_drawn, 'A');
    out += "\033[0J";
  }
  // Starts from the all-default cell, which is the state the previous frame ends in after its
  // closing transition.
  ScreenCell previous{};
  for (int32_t y = 0; y < screen.height; y++) {
    for (int32_t x = 0; x < screen.width; x++) {
      const ScreenCell& cell = *screen.at(x, y);
      // The wide character before this cell already filled this column on the terminal, so
      // printing the continuation would shift the rest of the row.
      if (cell.attributes & kAttrContinuation) continue;
      ScreenCell shown = cell;
      shown.attributes &= kAttrBold | kAttrDim | kAttrInverse | kAttrItalic | kAttrStrike | kAttrUnderline;
      sgr_transition(out, previous, shown);
      previous = shown;
      uint32_t code = (cell.attributes & kAttrPassword) ? '*' : cell.code == 0 ? ' ' : printable(cell.code);
      append_utf8(out, code);
      // A password cell shows a star alone.
      if (!(cell.attributes & kAttrPassword))
        for (char32_t mark : screen.marks_of(cell)) append_utf8(out, uint32_t(mark));
    }
    if (y + 1 < screen.height) {
      // Resets the background before the line break, so a newline that scrolls the terminal does
      // not fill the new row with the last cell's colour. previous is updated to match, so the
      // next row's first cell sets its background again.
      previous.background = kColorDefault;
      out += "\033[49m\r\n";
    }
  }
  // Returns the terminal to default attributes and colours, so ordinary output and the next frame
  // start from a known state.
  sgr_transition(out, previous, ScreenCell{});
  if (caret_shown && screen.caret_row >= 0 && screen.caret_column >= 0 && screen.caret_row < screen.height) {
    out += '\r';
    // The cursor ends on the last row because no line break follows it. Example: height 5, caret
    // at row 2, column 7 gives up 2 and right 7, and lines_drawn becomes 2 for the next frame's
    // move back.
    int32_t up = screen.height - (screen.caret_row + 1);
    if (up > 0) append_csi(out, up, 'A');
    if (screen.caret_column > 0) append_csi(out, screen.caret_column, 'C');
    screen.lines_drawn = screen.caret_row;
  } else {
    // Without a caret, the cursor stays on the last row, height - 1 rows below the area's start.
    screen.lines_drawn = screen.height - 1;
  }
}

void screen_write_frame(ScreenBuffer& screen, bool caret_shown) {
  if (screen.width <= 0 || screen.height <= 0) return;
  screen_build_frame(screen, caret_shown);
  screen_flush(screen);
  // Records that there is now an area for screen_erase_before_print to remove.
  screen.something_drawn = true;
  screen.redraw_needed = false;
}

void screen_erase_before_print(ScreenBuffer& screen) {
  // Nothing was drawn, or it was already erased, so a second call adds nothing to out.
  if (!screen.something_drawn) return;
  screen.out += '\r';
  if (screen.lines_drawn > 0) append_csi(screen.out, screen.lines_drawn, 'A');
  // Erased even when the area is one row: the print must not land on its rest.
  screen.out += "\033[0J";
  // Flushed at once, because the console output that follows must come after the erase.
  screen_flush(screen);
  screen.lines_drawn = 0;
  screen.something_drawn = false;
}

void screen_cursor_visible(ScreenBuffer& screen, bool visible) {
  // Only appended to out; nothing reaches the terminal until the next flush.
  screen.out += visible ? "\033[?25h" : "\033[?25l";
}

void screen_alternate(ScreenBuffer& screen, bool enter) {
  // Appends DEC private mode 1049 and records the new state, but does not flush.
  screen.out += enter ? "\033[?1049h" : "\033[?1049l";
  screen.alternate_entered = enter;
}

}  // namespace kiv
