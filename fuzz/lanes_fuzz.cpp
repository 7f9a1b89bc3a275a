// The tokens made in lanes must be derive_token's, with each lane engine
// that this CPU runs, and the lanes must take exactly the records that fit
// two blocks. The input is cut at its zero bytes into identifiers
// and phrases, in turn; when its first byte is odd, the home suffix is put
// after every other identifier, so that home accounts are reached for
// whatever domain the build has. The records are taken in batches whose
// sizes come from the input's first bytes, as the token loop takes them, in
// a buffer where each field is followed by bytes that would change its
// token if they were taken for its own. When the first byte's second bit is
// set, the lanes have a long group, as acctoken-batch's, and must take
// every record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "digest/lanes.h"
#include "home_domain.h"
#include "texts.h"
#include "token/derive.h"
#include "token/lanes.h"

namespace {

struct Field {
    std::size_t at;
    std::size_t length;
};

// The length of the joined text, as the rules give it: the lanes take every
// record up to two blocks.
std::size_t joined_length(const std::string& identifier, const std::string& phrase) {
    const std::string suffix = acctoken::home_suffix;
    const bool home =
        identifier.size() >= suffix.size() &&
        identifier.compare(identifier.size() - suffix.size(), suffix.size(), suffix) == 0;
    return phrase.size() + (home ? identifier.find('@') : identifier.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::vector<std::string> texts = record_texts(data, size, 2, 0, data[0] % 2 == 1);
    std::string bytes;
    std::vector<Field> fields;
    for (std::size_t n = 0; n < texts.size(); ++n) {
        fields.push_back({bytes.size(), texts[n].size()});
        bytes += texts[n];
        bytes += '\0';
        for (std::size_t i = 0; i < acctoken::lane_field_reach; ++i) {
            bytes += "@AZ@"[i % 4];
        }
    }
    const std::size_t records = texts.size() / 2;

    const acctoken::Md5Lanes chosen = acctoken::md5_lanes_in_use();
    for (acctoken::Md5Lanes engine : {acctoken::Md5Lanes::avx512, acctoken::Md5Lanes::avx2}) {
        if (!acctoken::md5_use_lanes(engine)) {
            continue;
        }
        const auto lanes = std::make_unique<acctoken::TokenLanes>();
        const auto long_groups = std::make_unique<acctoken::LongTokenGroups>();
        const bool with_long = (data[0] & 2) != 0;
        lanes->long_groups = with_long ? long_groups.get() : nullptr;
        acctoken::begin_token_lanes(*lanes);
        std::vector<char> tokens(65 * records, '\0');
        std::vector<bool> declined(records);
        const std::size_t batch = 1 + data[1] % acctoken::lane_records_most;
        for (std::size_t first = 0; first < records; first += batch) {
            const std::size_t count = std::min(batch, records - first);
            acctoken::LaneRecord taken[acctoken::lane_records_most];
            for (std::size_t i = 0; i < count; ++i) {
                const Field& identifier = fields[2 * (first + i)];
                const Field& phrase = fields[2 * (first + i) + 1];
                taken[i] = {bytes.data() + identifier.at, identifier.length,
                            bytes.data() + phrase.at, phrase.length, &tokens[65 * (first + i)]};
            }
            const std::uint64_t out = acctoken::take_token_lanes(*lanes, taken, count);
            for (std::size_t i = 0; i < count; ++i) {
                declined[first + i] = (out >> i & 1) != 0;
            }
        }
        acctoken::finish_token_lanes(*lanes);
        for (std::size_t n = 0; n < records; ++n) {
            char expected[65];
            acctoken::derive_token(texts[2 * n].c_str(), texts[2 * n + 1].c_str(), expected);
            const bool fits = with_long || joined_length(texts[2 * n], texts[2 * n + 1]) <=
                                               acctoken::lane_message_longest;
            if (declined[n] == fits ||
                (!declined[n] && std::memcmp(&tokens[65 * n], expected, 64) != 0)) {
                std::abort();
            }
        }
    }
    acctoken::md5_use_lanes(chosen);
    return 0;
}
