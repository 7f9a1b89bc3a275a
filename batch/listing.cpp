#include "batch/listing.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if ACCTOKEN_VECTOR
#include "cpu/intrinsics.h"
#endif

namespace acctoken {
namespace {

// The offset of the lowest bit set in bits. The top bit is set too, so
// that no zero is counted: once the bits run out, what this gives lands
// past the cuts found and is never read, and a zero's own branch would
// mispredict with every block's number of cuts.
inline std::size_t lowest_cut(std::uint64_t bits) {
    return static_cast<std::size_t>(std::countr_zero(bits | std::uint64_t{1} << 63));
}

// Appends the offsets from base of the bits set in bits to cuts from count
// on (cuts has room for 64 more), and returns the new count. Eight are
// written whatever the number of bits, as most blocks have fewer: a loop
// that stopped with the bits would mispredict its end block after block.
inline std::size_t add_cuts(std::uint64_t bits, std::size_t base, std::uint32_t* cuts,
                            std::size_t count) {
    const auto found = static_cast<std::size_t>(std::popcount(bits));
    for (std::size_t i = 0; i < 8; ++i) {
        cuts[count + i] = static_cast<std::uint32_t>(base + lowest_cut(bits));
        bits &= bits - 1;
    }
    for (std::size_t i = 8; i < found; ++i) {
        cuts[count + i] = static_cast<std::uint32_t>(base + lowest_cut(bits));
        bits &= bits - 1;
    }
    return count + found;
}

// The bytes among the 64 at bytes that may end a line or field: NUL, and
// as lines LF and TAB too. Bit i stands for bytes[i].
std::uint64_t cut_bits(const char* bytes, bool lines) {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    for (int piece = 0; piece < 4; ++piece) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * piece));
        __m128i cut = _mm_cmpeq_epi8(v, _mm_setzero_si128());
        if (lines) {
            cut = _mm_or_si128(cut, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            cut = _mm_or_si128(cut, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        }
        bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(cut))} << 16 * piece;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const char c = bytes[i];
        bits |= std::uint64_t{c == '\0' || (lines && (c == '\n' || c == '\t'))} << i;
    }
#endif
    return bits;
}

#if ACCTOKEN_VECTOR
// The cuts of buffer from listed up to end into cuts from count on, until
// it holds no room for 64 more; listed moves on past the bytes listed, and
// the new count is returned. 64 bytes a step are read, however few of them
// have arrived (the buffer reaches past them): one compare a byte class,
// and VBMI2 packs the offsets of the cuts together. Sixteen of them are
// written whatever the number found, which is rarely more: no branch on it.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2"))) std::size_t list_wide(
    const char* buffer, std::size_t& listed, std::size_t end, bool lines, std::uint32_t* cuts,
    std::size_t count, SimdLevel& listed_with) {
    listed_with = SimdLevel::avx512;
    std::size_t at = listed;
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i tab = _mm512_set1_epi8('\t');
    while (count + 64 <= reader_cuts_listed && at < end) {
        const std::size_t span = std::min<std::size_t>(64, end - at);
        const __m512i v = _mm512_loadu_si512(buffer + at);
        __mmask64 cut = _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512());
        if (lines) {
            cut |= _mm512_cmpeq_epi8_mask(v, lf) | _mm512_cmpeq_epi8_mask(v, tab);
        }
        cut = _kand_mask64(cut, _cvtu64_mask64(_bzhi_u64(~0ull, static_cast<unsigned>(span))));
        __m512i offsets = _mm512_maskz_compress_epi8(cut, byte_numbers());
        const auto found = static_cast<std::size_t>(std::popcount(_cvtmask64_u64(cut)));
        const __m512i base = _mm512_set1_epi32(static_cast<int>(at));
        _mm512_storeu_si512(
            cuts + count,
            _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(offsets)), base));
        for (std::size_t i = 16; i < found; i += 16) {
            offsets = _mm512_alignr_epi32(_mm512_setzero_si512(), offsets, 4);
            _mm512_storeu_si512(
                cuts + count + i,
                _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(offsets)), base));
        }
        count += found;
        at += span;
    }
    listed = at;
    return count;
}
// The same with AVX2: 32 bytes a compare, and the offsets of the cuts taken
// from the bits one by one as add_cuts takes them, but by BMI's count of
// trailing zeros, which gives 64 for none by itself: the top bit that
// add_cuts sets costs two more instructions a cut, some 7% of the reading's
// time on long phrases.
__attribute__((target("avx2,bmi,bmi2"))) std::size_t list_avx2(const char* buffer,
                                                               std::size_t& listed, std::size_t end,
                                                               bool lines, std::uint32_t* cuts,
                                                               std::size_t count,
                                                               SimdLevel& listed_with) {
    listed_with = SimdLevel::avx2;
    std::size_t at = listed;
    const __m256i nul = _mm256_setzero_si256();
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i tab = _mm256_set1_epi8('\t');
    while (count + 64 <= reader_cuts_listed && at < end) {
        const std::size_t span = std::min<std::size_t>(64, end - at);
        std::uint64_t bits = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i v =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + at + 32 * half));
            __m256i cut = _mm256_cmpeq_epi8(v, nul);
            if (lines) {
                cut = _mm256_or_si256(
                    cut, _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, tab)));
            }
            bits |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(cut))}
                    << 32 * half;
        }
        bits = _bzhi_u64(bits, static_cast<unsigned>(span));
        const auto found = static_cast<std::size_t>(std::popcount(bits));
        for (std::size_t i = 0; i < 8; ++i) {
            cuts[count + i] = static_cast<std::uint32_t>(at + _tzcnt_u64(bits));
            bits = _blsr_u64(bits);
        }
        for (std::size_t i = 8; i < found; ++i) {
            cuts[count + i] = static_cast<std::uint32_t>(at + _tzcnt_u64(bits));
            bits = _blsr_u64(bits);
        }
        count += found;
        at += span;
    }
    listed = at;
    return count;
}
#endif

}  // namespace

// The entries that no record has taken move to the list's front first;
// those before start, which a record judged byte by byte went past, are
// dropped, and so is the whole list if such a record went past its end.
void list_cuts(RecordReader& reader) {
    std::size_t keep = reader.cut_next;
    while (keep < reader.cut_count && reader.cuts[keep] < reader.start) {
        ++keep;
    }
    if (reader.listed < reader.start) {
        keep = reader.cut_count;
        reader.listed = reader.start;
    }
    std::size_t count = reader.cut_count - keep;
    std::memmove(reader.cuts, reader.cuts + keep, count * sizeof reader.cuts[0]);
    const bool lines = reader.format == RecordFormat::lines;
#if ACCTOKEN_VECTOR
    if (reader.listing != SimdLevel::none) {
        reader.cut_count = reader.listing == SimdLevel::avx512
                               ? list_wide(reader.buffer, reader.listed, reader.end, lines,
                                           reader.cuts, count, reader.listed_with)
                               : list_avx2(reader.buffer, reader.listed, reader.end, lines,
                                           reader.cuts, count, reader.listed_with);
        reader.cut_next = 0;
        return;
    }
#endif
    reader.listed_with = SimdLevel::none;
    while (count + 64 <= reader_cuts_listed && reader.listed < reader.end) {
        // 64 bytes are read, however few have arrived: the buffer reaches.
        const std::size_t span = std::min<std::size_t>(64, reader.end - reader.listed);
        const char* const bytes = reader.buffer + reader.listed;
        const std::uint64_t bits =
            cut_bits(bytes, lines) &
            (span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1);
        count = add_cuts(bits, reader.listed, reader.cuts, count);
        reader.listed += span;
    }
    reader.cut_count = count;
    reader.cut_next = 0;
}

}  // namespace acctoken
