// A host tool the build runs: writes the library source that puts the codec
// object of each image format (one row each of services/image_formats.def)
// into system/codecs, in the table's order, to the file its argument names.
// The build embeds that source with the library's own, right after the
// system object's, and the boot image is made from it as from them.
//
//   make_image_codecs OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "services/image_codecs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_codecs OUTPUT\n");
    return 2;
  }
  std::ostringstream text;
  text << "Kiv [\n"
          "\tTitle: \"Image codecs\"\n"
          "\tPurpose: \"The codec objects of the image formats in system/codecs\"\n"
          "]\n\n"
          "; Written by the build (tools/make_image_codecs.cpp) from services/image_formats.def:\n"
          "; not edited by hand. encode and decode are routines, set into each object\n"
          "; once start-up has made it.\n";
  for (const kiv::ImageFormatRow& row : kiv::kImageFormatRows) {
    text << "put system/codecs '" << row.word << " make object! [\n"
         << "\ttitle: \"\"\n"
         << "\tname: '" << row.name << "\n"
         << "\tmime-type: [" << row.mime << "]\n"
         << "\tsuffixes: [" << row.suffixes << "]\n"
         << "\tsignatures: [";
    const std::string signatures = row.signatures;
    std::istringstream each(signatures);
    std::string hex;
    const char* blank = "";
    while (each >> hex) {
      text << blank << "#{" << hex << "}";
      blank = " ";
    }
    text << "]\n"
         << "\tencode: decode: none\n"
         << "]\n";
  }
  // Written only when it changes: the embedded sources and the boot image
  // are made again after it.
  std::ifstream old(argv[1], std::ios::binary);
  std::ostringstream before;
  before << old.rdbuf();
  if (old && before.str() == text.str()) return 0;
  std::ofstream out(argv[1], std::ios::binary);
  out << text.str();
  return out ? 0 : 1;
}
