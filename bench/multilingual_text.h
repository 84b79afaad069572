// The multilingual text the string and Unicode benches read: ASCII prose with
// Latin-1, CJK and emoji words mixed in, the same every run (a fixed seed).
// As a string! it widens to 4-byte units.
#pragma once

#include <initializer_list>
#include <random>
#include <string>

namespace bench {

// [bytes] bytes or a word more of the text, with each of [needles] (and a
// blank after it) planted once at 97% of its length.
inline std::string make_multilingual_text(size_t bytes, std::initializer_list<const char*> needles = {}) {
  const char* words[] = {
      "the ",
      "quick ",
      "brown ",
      "fox ",
      "jumps ",
      "over ",
      "a ",
      "lazy ",
      "dog, ",
      "and ",
      "then ",
      "stops.\n",
      "text ",
      "of ",
      "many ",
      "words ",
      "Gr\xC3\xBC\xC3\x9F"
      "e ",
      "caf\xC3\xA9 ",
      "na\xC3\xAFve ",
      "\xC3\xA0 ",  // Latin-1
      "\xE6\xBC\xA2\xE5\xAD\x97 ",
      "\xE6\x9D\xB1\xE4\xBA\xAC ",
      "\xE3\x81\x8B\xE3\x81\xAA ",  // CJK
      "\xF0\x9F\x98\x80 ",
      "\xF0\x9F\x8E\x89 ",  // emoji
  };
  std::mt19937 rng(12345);
  std::string out;
  out.reserve(bytes + 256);
  bool planted = needles.size() == 0;
  while (out.size() < bytes) {
    if (!planted && out.size() > bytes / 100 * 97) {
      for (const char* needle : needles) (out += needle) += ' ';
      planted = true;
    }
    out += words[rng() % (sizeof words / sizeof *words)];
  }
  return out;
}

}  // namespace bench
