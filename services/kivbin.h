// KIVBIN: the binary form values are stored and exchanged in, in its two
// layouts (plain: 32-bit little-endian words; compact: bytes and LEB128
// varints), written by the encoder (kivbin_encode.cpp) and read back by the
// decoder (kivbin_decode.cpp).
//
// A stream is the 8-byte header ("KIVBIN", the version, the flags byte), the
// root count and data size, an optional symbol table (names in order of first
// use) and the records. A series, context or function met a second time is
// written as a reference path to its first place, so shared series stay one
// series and a value holding itself survives the round trip.
//
// The encoder writes user data and boot data; the decoder reads user data
// (the codec) and boot data (start-up's image, library/boot_load.h), whose
// words bind by position and whose definitions set words.
//
// Collector safety: the encoder walks the value without allocating (its
// output builds in C++ memory, turned into one binary! at the end); the
// decoder reads a private copy of its input and builds every value inside
// the target block, so the collector may run and move buffers at any of its
// allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cell.h"

namespace kiv {

// Header flags (byte 7).
inline constexpr uint8_t kKivbinCompact = 1;
inline constexpr uint8_t kKivbinCompressed = 2;
inline constexpr uint8_t kKivbinSymbols = 4;
inline constexpr uint8_t kKivbinVersion = 2;
inline constexpr uint8_t kKivbinBootVersion = 1;  // the boot image's

// MAY ALLOCATE. Pushes a new binary! holding [value] encoded, in the compact
// form with [compact], else the plain one (decoding first the bodies that
// still wait in the boot image, when it meets one, and writing again). A value no record carries
// (routine!, triple!, handle!, port!, event!, an op! over a routine!)
// raises access no-codec with its datatype; nesting deeper than the native
// stack allows raises internal stack-overflow. Either leaves no state behind.
Cell* kivbin_encode(const Cell* value, bool compact);
// True when a record carries values of type [t]: the encoder's answer to
// the joins column of types.def (runtime/type_joins.h).
bool kivbin_encodes_q(TypeId t);

// MAY ALLOCATE. Pushes a new binary! holding boot data (compact form,
// version 1): the symbols of the words of the block [names] first in its
// symbol table (the decoder adds every name of the table to the global
// context, in order, before it reads a record), each cell of the block [top]
// as a top-level record, then, for
// each pair of cells of the block [definitions] (a global word, its value),
// a definition (0xC4), which the decoder turns into the word's value and
// drops. A word binds globally, or by position to the context of a top-level
// object! or function!, or of the function! a definition gives; a word bound
// to any other context, or a value no record carries, raises access no-codec
// with its datatype. Reference paths never lead from one top-level value or
// definition into another. A function's body that no reference path leads
// into or out of, holding only words, series of the block family but hash!,
// strings and scalars, is written in the waiting form (0xC5), which a
// decoder may leave undecoded until the function is first called.
Cell* kivbin_encode_boot(const Cell* names, const Cell* top, const Cell* definitions);

// MAY ALLOCATE, MAY RUN KIV CODE (change handlers of decoded objects are not
// called; map and hash! indexing compare keys). Decodes the [length] bytes at
// [data] (copied first: they may lie in a series) in user mode and appends
// every value the stream holds to the block [target] (a stable cell). Input
// that is not KIVBIN, or a compressed payload that does not inflate, raises
// script invalid-data with [argument]; a malformed record raises script
// kb-invalid-record with the 1-based position of the offending byte counted
// from the magic. The values appended before an error stay in [target].
void kivbin_decode(const uint8_t* data, size_t length, const Cell* target, const Cell* argument);

// ---------------------------------------------------------------- boot data
//
// Boot data is read by the rules of the boot image (a definition sets a
// word and leaves nothing in the block, a word binds to the context of a
// value at a position counted from the first cell appended, objects keep
// their class ids, a native's spec stays after it), for a loader that says
// what becomes of the class ids and of the bodies in the waiting form
// (library/boot_load.h).

// A boot data stream's symbol table, as its decode reads it: where its
// entries' offsets and names lie, the symbol each entry was interned as (0:
// not yet), and the global word of each name. Kept by a loader that decodes
// the stream's waiting bodies later.
struct KivbinSymbols {
  size_t offsets_at = 0;
  uint32_t count = 0;
  size_t names_at = 0;
  uint32_t names_size = 0;
  std::vector<int32_t> ids;
  std::vector<Cell> globals;
};

// What a decode of boot data asks of the code that loads it.
class KivbinBootLoader {
 public:
  virtual ~KivbinBootLoader() = default;
  // The data was checked whole (its checksum) and written by the encoder:
  // its names are taken as UTF-8 and its functions' specs and contexts as
  // they fit each other.
  bool checked = false;
  // Cells of room the decoder leaves after the words of each waiting body's
  // [contexts] block (body_waits), for the loader to keep that block.
  uint32_t waiting_room = 0;
  // The object being decoded keeps its stored class id [id] (> 0), which
  // must never be handed out again. Allocates nothing.
  virtual void object_class(uint32_t id) = 0;
  // MAY ALLOCATE. A body in the waiting form for the function [fn] (a
  // stable cell): its block record takes the [size] bytes at [at] of the
  // data, and the new block [contexts] holds a word bound to each context
  // its words take, by position, and room for waiting_room cells more. True
  // when the loader leaves it waiting (function_set_waiting_body), having
  // kept what it needs; false decodes it now (kivbin_decode_waiting_body).
  virtual bool body_waits(const Cell* fn, const Cell* contexts, size_t at, size_t size) = 0;
  // What becomes of each global word of a waiting body as it is decoded
  // (nothing here). Allocates nothing.
  virtual void global_word(Cell* word) { (void)word; }
};

// The [length] bytes of KIVBIN at [data] with their payload inflated into
// [inflated] when the header says it is compressed (else [inflated] is left
// empty); false when it does not inflate. [length] is at least 8.
bool kivbin_inflate(const uint8_t* data, size_t length, std::vector<uint8_t>* inflated);

// MAY ALLOCATE, MAY RUN KIV CODE (a definition sets a word). Decodes the
// boot data [data] of [length] bytes, KIVBIN inflated already, by the boot
// rules for [loader], and appends its values to the block [target] (a
// stable cell). The bytes stay where they are while it runs, and for as
// long as the loader decodes waiting bodies from them. Every name of the
// symbol table, kept in [symbols], is added to the global context first, in
// the table's order. A malformed record raises script kb-invalid-record.
// Returns the index of the first cell appended.
int32_t kivbin_decode_boot(const uint8_t* data, size_t length, const Cell* target, KivbinBootLoader* loader,
                           KivbinSymbols* symbols);

// MAY ALLOCATE. Decodes the block record of a body in the waiting form, the
// [size] bytes at [at] of the boot data [data] of [length] bytes whose
// symbol table is [symbols], its words bound to [contexts] by position and
// each global word passed to [loader]'s global_word, into the stack cell
// [out]. A record that is not one block! of exactly that size raises
// script kb-invalid-record.
void kivbin_decode_waiting_body(const uint8_t* data, size_t length, KivbinSymbols* symbols, size_t at,
                                size_t size, const std::vector<Node>& contexts, KivbinBootLoader* loader,
                                Cell* out);

// Microseconds the boot decodes so far spent on their definitions (reading
// each value's records and making it): of natives and actions, and of the
// rest (the library's functions).
struct KivbinBootTimes {
  long long builtins_us = 0;
  long long definitions_us = 0;
};
KivbinBootTimes kivbin_boot_times();

}  // namespace kiv
