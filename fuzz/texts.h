// The texts of a fuzzer's records, identifiers and phrases in turn: the
// input's bytes from `from` on, cut at each `separator`, and an empty
// phrase after an identifier left alone at the end. With home, the home
// suffix is put after every other identifier, so that home accounts are
// reached for whatever domain the build has.
#ifndef ACCTOKEN_FUZZ_TEXTS_H
#define ACCTOKEN_FUZZ_TEXTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "home_domain.h"

inline std::vector<std::string> record_texts(const std::uint8_t* data, std::size_t size,
                                             std::size_t from, std::uint8_t separator, bool home) {
    std::vector<std::string> texts(1);
    for (std::size_t i = from; i < size; ++i) {
        if (data[i] == separator) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    if (texts.size() % 2 == 1) {
        texts.emplace_back();
    }
    for (std::size_t n = 0; home && n < texts.size(); n += 4) {
        texts[n] += acctoken::home_suffix;
    }
    return texts;
}

#endif
