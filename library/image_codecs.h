// image! values to and from encoded bytes, for the routines of the image
// codec objects and of the clipboard (library/image_codecs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "services/image_codecs.h"

namespace kiv {

// MAY ALLOCATE. Decodes the [size] bytes at [bytes], in the format their
// signature names, straight into the pixels of a new image! pushed on the
// data stack; null when they carry no known signature or do not decode.
// Internal no-memory when the heap refuses the pixels of a picture that
// would decode. [bytes] may lie in a collected series: nothing collects
// until they have been read.
Cell* image_push_decoded(const uint8_t* bytes, size_t size);
// MAY ALLOCATE. image_push_decoded of [in] (its bytes read before anything
// collects).
Cell* image_push_decoded(ImageInput* in);

// Encodes every pixel of [image] (the head plays no part) as [format] into
// *[out], reading the pixels where they lie. Raises access bad-media for an
// image with a side of 0 and when the codec fails.
void image_encode_value(const Cell* image, ImageFormat format, std::vector<uint8_t>* out);

}  // namespace kiv
