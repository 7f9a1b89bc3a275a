// The record reader, fed its input in pieces of varied sizes, must give
// exactly the records, keys and passed-over refusals that a plain model
// reads from the whole input, and stop with the model's refusal at the same
// record. The first byte picks the format (bit 0), keys (bit 1), keeping
// going past refusals (bit 2), the vector level whose instructions list the
// ends of fields (bits 3 and 4) and stored tokens (bit 5), and, with the
// second, the sizes of the pieces; the rest is the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "batch/reader.h"
#include "cpu/cpu.h"
#include "tests/record_model.h"

namespace {

acctoken::RecordReader reader;  // half a megabyte: not for the stack

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const acctoken::testing::Layout layout{
        (data[0] & 1) != 0 ? acctoken::RecordFormat::null : acctoken::RecordFormat::lines,
        (data[0] & 2) != 0, (data[0] & 4) != 0, (data[0] & 32) != 0};
    // A listing this CPU cannot run leaves the one in use.
    const acctoken::SimdLevel levels[] = {acctoken::SimdLevel::none, acctoken::SimdLevel::avx2,
                                          acctoken::SimdLevel::avx512, acctoken::SimdLevel::none};
    acctoken::use_simd_level(levels[(data[0] >> 3) & 3]);
    std::uint32_t pieces = std::uint32_t{data[0]} << 8 | data[1];
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

    const acctoken::testing::Records expected = acctoken::testing::model_records(input, layout);
    const acctoken::testing::Records records =
        acctoken::testing::read_in_pieces(reader, input, layout, [&pieces](std::size_t room) {
            pieces = pieces * 1103515245 + 12345;
            return 1 + (pieces >> 16) % std::min<std::size_t>(room, 97);
        });
    if (records.fields != expected.fields || records.keys != expected.keys ||
        records.stored != expected.stored || records.refused != expected.refused ||
        records.last != expected.last ||
        reader.count != expected.fields.size() + expected.refused.size()) {
        std::abort();
    }
    return 0;
}
