// Words as MD5 reads and writes them: little-endian, by byte shifts, so that
// the result does not depend on the host's byte order.
#ifndef ACCTOKEN_DIGEST_ENDIAN_H
#define ACCTOKEN_DIGEST_ENDIAN_H

#include <cstdint>

namespace acctoken {

inline std::uint32_t load32_le(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

inline std::uint64_t load64_le(const unsigned char* bytes) {
    return std::uint64_t{load32_le(bytes)} | std::uint64_t{load32_le(bytes + 4)} << 32;
}

inline void store32_le(unsigned char* bytes, std::uint32_t word) {
    bytes[0] = static_cast<unsigned char>(word);
    bytes[1] = static_cast<unsigned char>(word >> 8);
    bytes[2] = static_cast<unsigned char>(word >> 16);
    bytes[3] = static_cast<unsigned char>(word >> 24);
}

inline void store64_le(unsigned char* bytes, std::uint64_t word) {
    store32_le(bytes, static_cast<std::uint32_t>(word));
    store32_le(bytes + 4, static_cast<std::uint32_t>(word >> 32));
}

}  // namespace acctoken

#endif
