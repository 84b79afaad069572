// Loading boot data: the boot image start-up decodes (library_load_image),
// and boot data decoded whole (kiv-bootgen's check, the tests).
//
// Design note. The image is one KIVBIN stream of boot data, checked whole by
// its CRC-32 before a byte of it is decoded, so that a changed image ends
// start-up and never a later call. Its decode (services/kivbin.h) is a
// format decoder; this unit gives it the loading rules:
//   - objects made ahead at build time keep their class ids, which are never
//     handed out again;
//   - a function body in the waiting form is not decoded at start-up: the
//     function keeps a stand-in block (its image, where the body's block
//     record lies, and a word bound to each context its words take), and
//     the body is decoded from the image's bytes, kept for the process's
//     life with their symbol table, at the first read that needs it
//     (datatypes/function.h asks through the decode_waiting_body hook);
//   - the seal rule: the global words of a body decoded for a function that
//     the library's seal reached take the binding the seal gives such
//     words (library.cpp), as they would have had it been decoded then.
// Design: docs/boot-image.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"

namespace kiv {

// MAY ALLOCATE, MAY RUN KIV CODE (a definition sets a word). Decodes the
// boot image [data] of [length] bytes, once its CRC-32 is found to be
// [crc], into the block [target] (a stable cell), with the collector
// paused, leaving the bodies written to wait waiting. The bytes must stay
// where they are for the process's life. Data that is not KIVBIN, whose
// CRC-32 is not [crc], or whose compressed payload does not inflate prints
// "Error: Not a Kivbin file!", "Error: Kivbin boot image corrupted!" or
// "Error: Kivbin compressed data corrupted!" and ends the process with
// status 1. Returns the index of the first cell appended.
int32_t boot_image_load(const uint8_t* data, size_t length, uint32_t crc, const Cell* target);

// MAY ALLOCATE, MAY RUN KIV CODE. Decodes the boot data [data] of [length]
// bytes (copied first) whole, waiting bodies included, into the block
// [target], with the collector paused; no checksum. Data that is not KIVBIN
// or does not inflate ends the process as boot_image_load does; a malformed
// record raises kb-invalid-record. Returns the index of the first cell
// appended.
int32_t boot_data_load(const uint8_t* data, size_t length, const Cell* target);

// MAY ALLOCATE. The decode_waiting_body hook (runtime/hooks.h): decodes the
// body a boot_image_load stand-in [stand_in] stands for into [out], the seal
// rule applied to its global words with [library].
void boot_image_decode_body(Node stand_in, bool library, Cell* out);

// For the function [fn] whose body still waits: calls [on_context] with
// [data] for each context other than the global one that the body's words
// are bound to. Nothing for any other function. Allocates nothing.
void boot_image_body_contexts(const Cell* fn, void (*on_context)(Node ctx, void* data), void* data);

// Sets the seal rule: what library_seal does to a global word of a body it
// reached, applied to such a body's global words as it is decoded.
// [seal_word] allocates nothing.
void boot_image_seal_rule(void (*seal_word)(Cell* word));

}  // namespace kiv
