// derive_token must equal a plain model of its rules, written here apart from
// it with std::string and OpenSSL's MD5. The input up to its first zero byte
// is the identifier, the rest up to the next zero byte the phrase; when the
// first byte is odd, the home suffix is appended to the identifier, so that
// home accounts are reached for whatever domain the build has.
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "home_domain.h"
#include "token/derive.h"

namespace {

std::string model_token(std::string identifier, const std::string& phrase) {
    const std::string suffix = acctoken::home_suffix;
    const bool home =
        identifier.size() >= suffix.size() &&
        identifier.compare(identifier.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (home) {
        identifier.resize(identifier.find('@'));
    }
    for (char& c : identifier) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const std::string joined = (phrase + identifier).substr(0, 1023);
    unsigned char digest[16];
    MD5(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    std::string once;
    std::string twice;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        once += pair;
    }
    for (char c : once) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        twice += pair;
    }
    return twice;
}

bool pairs_are_digit_or_letter_codes(const char (&token)[65]) {
    for (int i = 0; i < 64; i += 2) {
        const char high = token[i];
        const char low = token[i + 1];
        const bool digit = high == '3' && low >= '0' && low <= '9';
        const bool letter = high == '6' && low >= '1' && low <= '6';
        if (!digit && !letter) {
            return false;
        }
    }
    return token[64] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t identifier_length = strnlen(text, size);
    std::string identifier(text, identifier_length);
    std::string phrase;
    if (identifier_length < size) {
        phrase.assign(text + identifier_length + 1,
                      strnlen(text + identifier_length + 1, size - identifier_length - 1));
    }
    if (size > 0 && data[0] % 2 == 1) {
        identifier += acctoken::home_suffix;
    }

    char token[65];
    std::memset(token, 'x', sizeof token);
    acctoken::derive_token(identifier.c_str(), phrase.c_str(), token);
    if (!pairs_are_digit_or_letter_codes(token) || model_token(identifier, phrase) != token) {
        std::abort();
    }
    return 0;
}
