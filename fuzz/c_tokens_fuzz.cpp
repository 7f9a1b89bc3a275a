// The C library's bulk call must give each record what acctoken_token
// gives it, with each lane engine that this CPU runs: its token, or for a
// NUL byte in a text an empty one, the others untouched. The input is cut at
// its LF bytes into identifiers and phrases, in turn, each copied into a
// heap block of exactly its own size, so that AddressSanitizer sees any
// read past a text; when the first byte is odd, the home suffix is put
// after every other identifier.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c/acctoken.h"
#include "digest/lanes.h"
#include "texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::vector<std::string> texts = record_texts(data, size, 1, '\n', data[0] % 2 == 1);
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<acctoken_record> records;
    for (std::size_t n = 0; n < texts.size(); n += 2) {
        acctoken_record record{};
        for (int which = 0; which < 2; ++which) {
            const std::string& text = texts[n + static_cast<std::size_t>(which)];
            blocks.emplace_back(new char[text.size()]);
            std::memcpy(blocks.back().get(), text.data(), text.size());
            (which == 0 ? record.identifier : record.phrase) = blocks.back().get();
            (which == 0 ? record.identifier_length : record.phrase_length) = text.size();
        }
        records.push_back(record);
    }
    std::vector<std::string> expected;
    std::size_t refused = 0;
    for (const acctoken_record& record : records) {
        char token[ACCTOKEN_TOKEN_SIZE];
        const int code = acctoken_token(record.identifier, record.identifier_length, record.phrase,
                                        record.phrase_length, token);
        refused += code != ACCTOKEN_OK ? 1 : 0;
        expected.emplace_back(token, sizeof token);
    }
    const acctoken::Md5Lanes chosen = acctoken::md5_lanes_in_use();
    for (const acctoken::Md5Lanes engine :
         {acctoken::Md5Lanes::avx512, acctoken::Md5Lanes::avx2, acctoken::Md5Lanes::none}) {
        if (!acctoken::md5_use_lanes(engine)) {
            continue;
        }
        std::vector<char> tokens(records.size() * ACCTOKEN_TOKEN_SIZE, 'x');
        for (std::size_t n = 0; n < records.size(); ++n) {
            records[n].token = tokens.data() + n * ACCTOKEN_TOKEN_SIZE;
        }
        if (acctoken_tokens(records.data(), records.size()) != records.size() - refused) {
            std::abort();
        }
        for (std::size_t n = 0; n < records.size(); ++n) {
            if (std::memcmp(records[n].token, expected[n].data(), ACCTOKEN_TOKEN_SIZE) != 0) {
                std::abort();
            }
        }
    }
    acctoken::md5_use_lanes(chosen);
    return 0;
}
