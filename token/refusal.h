// The texts that have no token: one that holds a zero byte could not be
// given to the acctoken command. The rule and its messages, which every
// interface that takes texts by their lengths gives as they stand.
#ifndef ACCTOKEN_TOKEN_REFUSAL_H
#define ACCTOKEN_TOKEN_REFUSAL_H

#include <cstddef>

#include "digest/bytes.h"

namespace acctoken {

enum class Refusal { none, identifier_holds_nul, phrase_holds_nul };

// Which text holds a zero byte, the identifier looked at first.
inline Refusal refusal_of(const char* identifier, std::size_t identifier_length, const char* phrase,
                          std::size_t phrase_length) {
    if (holds_zero(identifier, identifier_length)) {
        return Refusal::identifier_holds_nul;
    }
    return holds_zero(phrase, phrase_length) ? Refusal::phrase_holds_nul : Refusal::none;
}

// What a refusal says: the text it names, and none of its bytes.
inline const char* refusal_message(Refusal refusal) {
    switch (refusal) {
        case Refusal::identifier_holds_nul:
            return "the identifier holds a NUL byte";
        case Refusal::phrase_holds_nul:
            return "the phrase holds a NUL byte";
        case Refusal::none:
            break;
    }
    return "no error";
}

}  // namespace acctoken

#endif
