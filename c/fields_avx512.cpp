// The field copies with AVX-512: two masked loads a field, whose masked-off
// bytes are neither read nor able to fault, and two whole stores; the
// batch's loop built for the same instructions, so that they are inlined
// into it.
#include "c/fields.h"
#include "cpu/intrinsics.h"

#define ACCTOKEN_FIELDS_AVX512 __attribute__((target("avx512f,avx512bw,bmi2")))

namespace acctoken {
namespace {

// Each copy is written whole, zeros past the field: what a batch's copies
// held is gone once the next batch has its own.
struct Avx512Fields {
    static constexpr bool rewrites_whole_copy = true;
    ACCTOKEN_FIELDS_AVX512 static bool copy(char (&to)[lane_field_reach], const char* from,
                                            std::size_t length) {
        const __mmask64 low = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(length));
        const std::size_t beyond = length > 64 ? length - 64 : 0;
        const __mmask64 high = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(beyond));
        // The second half's load reads nothing where its mask is empty: it
        // is given the field's start then, not a pointer past the field.
        const __m512i first = _mm512_maskz_loadu_epi8(low, from);
        const __m512i second = _mm512_maskz_loadu_epi8(high, beyond != 0 ? from + 64 : from);
        _mm512_store_si512(to, first);
        _mm512_store_si512(to + 64, second);
        const __m512i zero = _mm512_setzero_si512();
        return (_mm512_mask_cmpeq_epi8_mask(low, first, zero) |
                _mm512_mask_cmpeq_epi8_mask(high, second, zero)) != 0;
    }

    ACCTOKEN_FIELDS_AVX512 static void clear(char (&copy)[lane_field_reach], std::size_t length) {
        (void)length;  // the whole copy, in two stores
        _mm512_store_si512(copy, _mm512_setzero_si512());
        _mm512_store_si512(copy + 64, _mm512_setzero_si512());
        asm volatile("" : : "r"(copy) : "memory");  // the stores must happen
    }
};

}  // namespace

ACCTOKEN_FIELDS_AVX512 std::size_t take_batch_avx512(TokenLanes& lanes, FieldCopies& copies,
                                                     const acctoken_record* records,
                                                     std::size_t count, std::size_t ahead) {
    return take_batch<Avx512Fields>(lanes, copies, records, count, ahead);
}

}  // namespace acctoken
