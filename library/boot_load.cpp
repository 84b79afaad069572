// Loading boot data (boot_load.h, whose note says what the rules are).
//
// A loaded image stays in g_images for the process's life: its bytes
// (inflated when the stream was compressed) and its symbol table, every
// name interned and given its global word by the load, which the waiting
// bodies' decodes read. A waiting body's stand-in names its image by index.
// Design: docs/boot-image.md.
#include "library/boot_load.h"

#include <cstring>
#include <memory>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "platform/process.h"
#include "platform/stdio.h"
#include "runtime/checksums.h"
#include "runtime/collector.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "services/kivbin.h"

namespace kiv {

namespace {

// A waiting body's stand-in block: the decoder's block of a word bound to
// each context the body's words take, by position, then these cells.
enum StandInTail : uint32_t {
  kStandInImage,  // integer!: the index of its image in g_images
  kStandInAt,     // integer!: where the body's block record starts in the image's bytes
  kStandInSize,   // integer!: its size in bytes
  kStandInTail
};

// The integer of cell [k] of the tail of the stand-in [stand_in].
int32_t stand_in_integer(Node stand_in, StandInTail k) {
  return integer_get(&series_cells(stand_in)[series_cell_count(stand_in) - kStandInTail + k]);
}

// What library_seal does to a global word of a body it reached.
void (*g_seal_word)(Cell* word) = nullptr;

// A boot image as start-up loaded it, and the loader its decodes ask.
struct LoadedImage : KivbinBootLoader {
  int32_t index = 0;  // in g_images
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> inflated;  // the bytes, when the stream was compressed
  KivbinSymbols symbols;
  bool sealing = false;  // the body being decoded is a function's the seal reached

  void object_class(uint32_t id) override { object_reserve_class(id); }

  // The function keeps the contexts block as its stand-in, with this image
  // and where the record lies in the room the decoder left.
  bool body_waits(const Cell* fn, const Cell* contexts, size_t at, size_t bytes) override {
    const Node stand_in = contexts->node();
    *append_cell(stand_in) = integer_cell(index);
    *append_cell(stand_in) = integer_cell(int32_t(at));
    *append_cell(stand_in) = integer_cell(int32_t(bytes));
    function_set_waiting_body(fn, stand_in);
    return true;
  }

  void global_word(Cell* word) override {
    if (sealing && g_seal_word) g_seal_word(word);
  }
};
std::vector<std::unique_ptr<LoadedImage>> g_images;

// Boot data decoded whole: its bodies are decoded where they lie.
struct WholeData : KivbinBootLoader {
  void object_class(uint32_t id) override { object_reserve_class(id); }
  bool body_waits(const Cell*, const Cell*, size_t, size_t) override { return false; }
};

// Prints [message] and ends the process with status 1: how boot data that
// cannot be loaded ends start-up.
[[noreturn]] void boot_data_refused(const char* message) {
  fd_write_all(1, message, std::strlen(message));
  process_exit(1);
}

void check_magic(const uint8_t* data, size_t length) {
  if (length < 8 || std::memcmp(data, "KIVBIN", 6) != 0) boot_data_refused("Error: Not a Kivbin file!\n");
}

void inflate(const uint8_t* data, size_t length, std::vector<uint8_t>* inflated) {
  if (!kivbin_inflate(data, length, inflated))
    boot_data_refused("Error: Kivbin compressed data corrupted!\n");
}

}  // namespace

int32_t boot_image_load(const uint8_t* data, size_t length, uint32_t crc, const Cell* target) {
  check_magic(data, length);
  if (crc32_of(data, length) != crc) boot_data_refused("Error: Kivbin boot image corrupted!\n");
  auto image = std::make_unique<LoadedImage>();
  inflate(data, length, &image->inflated);
  image->data = image->inflated.empty() ? data : image->inflated.data();
  image->size = image->inflated.empty() ? length : image->inflated.size();
  image->index = int32_t(g_images.size());
  image->checked = true;
  image->waiting_room = kStandInTail;
  LoadedImage* kept = image.get();
  g_images.push_back(std::move(image));
  // The thousands of series start-up decodes cannot start a collection.
  CollectorPause pause;
  return kivbin_decode_boot(kept->data, kept->size, target, kept, &kept->symbols);
}

int32_t boot_data_load(const uint8_t* data, size_t length, const Cell* target) {
  check_magic(data, length);
  std::vector<uint8_t> input;
  inflate(data, length, &input);
  if (input.empty()) input.assign(data, data + length);
  CollectorPause pause;
  WholeData loader;
  KivbinSymbols symbols;
  return kivbin_decode_boot(input.data(), input.size(), target, &loader, &symbols);
}

void boot_image_decode_body(Node stand_in, bool library, Cell* out) {
  const int32_t k = stand_in_integer(stand_in, kStandInImage);
  fatal_assert(k >= 0 && uint32_t(k) < g_images.size());
  LoadedImage& image = *g_images[uint32_t(k)];
  const size_t at = size_t(stand_in_integer(stand_in, kStandInAt));
  const size_t bytes = size_t(stand_in_integer(stand_in, kStandInSize));
  std::vector<Node> contexts;
  for (uint32_t i = 0; i + kStandInTail < series_cell_count(stand_in); i++)
    contexts.push_back(word_context(&series_cells(stand_in)[i]));
  struct Sealing {
    LoadedImage& image;
    bool was;
    ~Sealing() { image.sealing = was; }
  } sealing{image, image.sealing};
  image.sealing = library;
  kivbin_decode_waiting_body(image.data, image.size, &image.symbols, at, bytes, contexts, &image, out);
}

void boot_image_body_contexts(const Cell* fn, void (*on_context)(Node ctx, void* data), void* data) {
  const Node stand_in = function_waiting_stand_in(fn);
  if (!stand_in) return;
  for (uint32_t i = 0; i + kStandInTail < series_cell_count(stand_in); i++) {
    const Cell word = series_cells(stand_in)[i];
    on_context(word_context(&word), data);
  }
}

void boot_image_seal_rule(void (*seal_word)(Cell* word)) { g_seal_word = seal_word; }

}  // namespace kiv
