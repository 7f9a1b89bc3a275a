// Zeroes the stack below its caller's frame, where the frames of the calls
// it made lay: clearing named buffers cannot reach the copies that the
// compiler makes, such as a compress's message words and spilled registers.
#ifndef ACCTOKEN_TOKEN_CLEAR_STACK_H
#define ACCTOKEN_TOKEN_CLEAR_STACK_H

#include <cstddef>

#include "digest/bytes.h"

namespace acctoken {

// Out of line, so that its frame lies below its caller's.
template <std::size_t size>
[[gnu::noinline]] void clear_stack() {
    unsigned char region[size];
    clear_bytes(region, sizeof region);
}

}  // namespace acctoken

#endif
