// acctoken's Node.js addon, over the C library (acctoken.h): token() of one
// pair, verify(), and the work of index.js's tokens() and tokensAsync():
// tokensOf() and tokensOfAsync() of a chunk of records that index.js laid
// out in one Uint8Array (their tokens made here, or on the libuv thread
// pool), and tokensExact(), which reads pairs through Node-API, for the
// records it does not lay out. Node-API, so one build serves every Node
// version.
//
// Texts are JavaScript strings (their UTF-8 bytes) or Uint8Arrays (a
// Buffer is one). The copies of them made here are cleared once used;
// what JavaScript keeps of its strings is its own.
#define NAPI_VERSION 8
#define NAPI_DISABLE_CPP_EXCEPTIONS
#define NODE_ADDON_API_DISABLE_DEPRECATED
#include <napi.h>

#include <acctoken.h>

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <memory>

#if ACCTOKEN_NODE_ENGINES
#include "digest/lanes.h"
#endif

// The addon needs no C++ runtime, whichever Node loads it: what
// node-addon-api's workers ask of one, the allocation of objects and the
// slot of a pure virtual call, is here, and kept local by acctoken.map.
void* operator new(std::size_t size) {
    void* const at = std::malloc(size);
    if (at == nullptr) {
        std::abort();
    }
    return at;
}
void operator delete(void* at) noexcept {
    std::free(at);
}
void operator delete(void* at, std::size_t) noexcept {
    std::free(at);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* at) noexcept {
    std::free(at);
}
void operator delete[](void* at, std::size_t) noexcept {
    std::free(at);
}
extern "C" void __cxa_pure_virtual() {
    std::abort();
}

namespace {

// Records go to the C library this many at a time at most.
constexpr std::size_t records_a_call = 4096;

// The tokens of count records, and the first refused (count when none),
// with the code of its refusal in code: the bulk call leaves a refused
// record's token empty, and the one-token call tells why.
std::size_t make_tokens(const acctoken_record* records, std::size_t count, int& code) {
    const std::size_t done = acctoken_tokens(records, count);
    code = ACCTOKEN_OK;
    for (std::size_t n = 0; done != count && n < count; ++n) {
        if (records[n].token[0] == '\0') {
            char ignored[ACCTOKEN_TOKEN_SIZE];
            const acctoken_record& record = records[n];
            code = acctoken_token(record.identifier, record.identifier_length, record.phrase,
                                  record.phrase_length, ignored);
            return n;
        }
    }
    return count;
}

// The copies of one call's texts, and the records and tokens over them:
// grown as texts come, cleared before they are freed.
template <std::size_t capacity>
struct Copies {
    char* bytes = nullptr;
    std::size_t used = 0;
    std::size_t room = 0;
    // Where each record's texts lie in bytes: offsets, as bytes may move.
    std::size_t offsets[capacity][2]{};
    std::size_t lengths[capacity][2]{};
    acctoken_record records[capacity]{};
    char tokens[capacity][ACCTOKEN_TOKEN_SIZE]{};
    std::size_t count = 0;

    Copies() = default;
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;
    ~Copies() {
        clear();
        std::free(bytes);
    }

    void clear() {
        if (bytes != nullptr) {
            explicit_bzero(bytes, used);
        }
        explicit_bzero(tokens, sizeof tokens);
        used = 0;
        count = 0;
    }

    // Room for more bytes past used; false when there is no memory.
    bool reserve(std::size_t more) {
        if (used + more <= room) {
            return true;
        }
        std::size_t grown = room == 0 ? 64 * 1024 : room;
        while (grown < used + more) {
            grown *= 2;
        }
        // A copy of its own rather than realloc, which would leave the old
        // bytes behind uncleared.
        char* const moved = static_cast<char*>(std::malloc(grown));
        if (moved == nullptr) {
            return false;
        }
        if (bytes != nullptr) {
            std::memcpy(moved, bytes, used);
            explicit_bzero(bytes, used);
            std::free(bytes);
        }
        bytes = moved;
        room = grown;
        return true;
    }

    // The records over the copies, once all of a call's texts are in.
    void point() {
        for (std::size_t n = 0; n < count; ++n) {
            records[n] = {bytes + offsets[n][0], lengths[n][0], bytes + offsets[n][1],
                          lengths[n][1], tokens[n]};
        }
    }

    // The tokens of the records, and the first refused (count when none).
    std::size_t make(int& code) {
        point();
        return make_tokens(records, count, code);
    }
};

const char* const field_names[2] = {"identifier", "phrase"};

// An error whose message is "record N: " and what, or what alone for
// token() (record -1). Named by the record and the field, never a byte.
Napi::Error error_of(Napi::Env env, bool range, long record, const char* what) {
    char message[200];
    if (record < 0) {
        std::snprintf(message, sizeof message, "%s", what);
    } else {
        std::snprintf(message, sizeof message, "record %ld: %s", record, what);
    }
    return range ? static_cast<Napi::Error>(Napi::RangeError::New(env, message))
                 : static_cast<Napi::Error>(Napi::TypeError::New(env, message));
}

// Whether a string holds a UTF-16 surrogate without its other half, which
// has no UTF-8 form (Node would write U+FFFD for it).
bool holds_lone_surrogate(Napi::Env env, napi_value value) {
    std::size_t length = 0;
    napi_get_value_string_utf16(env, value, nullptr, 0, &length);
    auto* const units = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
    if (units == nullptr) {
        return true;  // refused rather than given a wrong token
    }
    napi_get_value_string_utf16(env, value, units, length + 1, &length);
    bool lone = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < length && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            ++i;
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            lone = true;
        }
    }
    explicit_bzero(units, (length + 1) * sizeof(char16_t));
    std::free(units);
    return lone;
}

// Copies a text into copies as field of its record; false with the error
// thrown for one that is no text or has no UTF-8 form.
template <std::size_t capacity>
bool copy_text(Napi::Env env, Napi::Value value, Copies<capacity>& copies, int field, long record,
               const char* name = nullptr) {
    const std::size_t n = copies.count;
    const char* const what_name = name != nullptr ? name : field_names[field];
    char what[120];
    if (value.IsString()) {
        // Room for the most UTF-8 bytes its UTF-16 units can make, which
        // Node tells without a pass over the string, then one copy.
        std::size_t units = 0;
        napi_get_value_string_utf16(env, value, nullptr, 0, &units);
        if (!copies.reserve(3 * units + 1)) {
            Napi::Error::New(env, "out of memory").ThrowAsJavaScriptException();
            return false;
        }
        char* const at = copies.bytes + copies.used;
        std::size_t length = 0;
        napi_get_value_string_utf8(env, value, at, 3 * units + 1, &length);
        if (memmem(at, length, "\xef\xbf\xbd", 3) != nullptr && holds_lone_surrogate(env, value)) {
            std::snprintf(what, sizeof what,
                          "the %s holds a lone surrogate, which has no UTF-8 form", what_name);
            error_of(env, true, record, what).ThrowAsJavaScriptException();
            return false;
        }
        copies.offsets[n][field] = copies.used;
        copies.lengths[n][field] = length;
        copies.used += length;
        return true;
    }
    if (value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array) {
        const auto bytes = value.As<Napi::Uint8Array>();
        const std::size_t length = bytes.ByteLength();
        if (!copies.reserve(length)) {
            Napi::Error::New(env, "out of memory").ThrowAsJavaScriptException();
            return false;
        }
        if (length != 0) {
            std::memcpy(copies.bytes + copies.used, bytes.Data(), length);
        }
        copies.offsets[n][field] = copies.used;
        copies.lengths[n][field] = length;
        copies.used += length;
        return true;
    }
    std::snprintf(what, sizeof what, "the %s must be a string, a Buffer or a Uint8Array",
                  what_name);
    error_of(env, false, record, what).ThrowAsJavaScriptException();
    return false;
}

// out[index] = the token, as an ASCII string.
void set_token(Napi::Env env, Napi::Object out, std::uint32_t index, const char* token) {
    napi_value made = nullptr;
    napi_create_string_latin1(env, token, ACCTOKEN_TOKEN_LENGTH, &made);
    napi_set_element(env, out, index, made);
}

// Takes records[index] into copies; false with the error thrown.
using Call = Copies<records_a_call>;

bool take(Napi::Env env, Napi::Array records, std::uint32_t index, Call& copies) {
    const Napi::Value item = records.Get(index);
    if (env.IsExceptionPending()) {
        return false;
    }
    if (!item.IsArray() || item.As<Napi::Array>().Length() != 2) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "record %u must be a pair [identifier, phrase]: an array of two, not %s",
                      index,
                      item.IsArray()    ? "an array of another length"
                      : item.IsString() ? "a string"
                      : item.IsNull()   ? "null"
                      : item.IsObject() ? "an object"
                                        : "another value");
        Napi::TypeError::New(env, what).ThrowAsJavaScriptException();
        return false;
    }
    const auto pair = item.As<Napi::Array>();
    for (int field = 0; field < 2; ++field) {
        const Napi::Value text = pair.Get(static_cast<std::uint32_t>(field));
        if (env.IsExceptionPending() || !copy_text(env, text, copies, field, index)) {
            return false;
        }
    }
    ++copies.count;
    return true;
}

// Takes count records from first into copies; false with the error thrown.
// A record that cannot be taken is named, unless an earlier one holds a
// NUL byte, found only as the tokens are made: the first bad one is named.
bool take_all(Napi::Env env, Napi::Array records, std::uint32_t first, std::size_t count,
              Call& copies) {
    for (std::size_t n = 0; n < count; ++n) {
        if (!take(env, records, first + static_cast<std::uint32_t>(n), copies)) {
            int code = ACCTOKEN_OK;
            const std::size_t refused = copies.make(code);
            if (refused != copies.count) {
                const Napi::Error pending = env.GetAndClearPendingException();
                (void)pending;
                error_of(env, true, static_cast<long>(first + refused),
                         acctoken_error_message(code))
                    .ThrowAsJavaScriptException();
            }
            copies.clear();
            return false;
        }
    }
    return true;
}

Napi::Value token(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    if (info.Length() != 2) {
        Napi::TypeError::New(env, "token() takes 2 arguments (identifier, phrase)")
            .ThrowAsJavaScriptException();
        return env.Undefined();
    }
    Copies<1> copies;
    for (int field = 0; field < 2; ++field) {
        if (!copy_text(env, info[static_cast<std::size_t>(field)], copies, field, -1)) {
            return env.Undefined();
        }
    }
    copies.count = 1;
    int code = ACCTOKEN_OK;
    if (copies.make(code) != 1) {
        error_of(env, true, -1, acctoken_error_message(code)).ThrowAsJavaScriptException();
        return env.Undefined();
    }
    return Napi::String::New(env, copies.tokens[0], ACCTOKEN_TOKEN_LENGTH);
}

// verify(identifier, phrase, token): whether token, the token stored for
// an account, is the token of identifier and phrase, the same work for
// every answer; null or undefined for an account with no stored token.
Napi::Value verify(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    if (info.Length() != 3) {
        Napi::TypeError::New(env, "verify() takes 3 arguments (identifier, phrase, token)")
            .ThrowAsJavaScriptException();
        return env.Undefined();
    }
    Copies<1> texts;
    Copies<1> stored;
    const bool absent = info[2].IsNull() || info[2].IsUndefined();
    for (int field = 0; field < 2; ++field) {
        if (!copy_text(env, info[static_cast<std::size_t>(field)], texts, field, -1)) {
            return env.Undefined();
        }
    }
    // Room first, so that an empty Buffer has bytes to point at.
    if (!absent && (!stored.reserve(1) || !copy_text(env, info[2], stored, 0, -1, "token"))) {
        return env.Undefined();
    }
    // An empty token is not absent: it must not be a null pointer.
    const char* const token = absent ? nullptr : stored.bytes + stored.offsets[0][0];
    const int code = acctoken_verify(texts.bytes + texts.offsets[0][0], texts.lengths[0][0],
                                     texts.bytes + texts.offsets[0][1], texts.lengths[0][1], token,
                                     absent ? 0 : stored.lengths[0][0]);
    if (code != ACCTOKEN_OK && code != ACCTOKEN_NO_MATCH) {
        error_of(env, true, -1, acctoken_error_message(code)).ThrowAsJavaScriptException();
        return env.Undefined();
    }
    return Napi::Boolean::New(env, code == ACCTOKEN_OK);
}

Napi::Array records_argument(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsArray()) {
        Napi::TypeError::New(info.Env(), "records must be an array of [identifier, phrase] pairs")
            .ThrowAsJavaScriptException();
        return Napi::Array();
    }
    return info[0].As<Napi::Array>();
}

// tokensExact(records, first, count, out): the tokens of count records from
// first, written into out from first on, each pair read through Node-API;
// it throws naming the first record refused. The path of the records that
// index.js does not lay out itself, whose errors it gives.
Napi::Value tokens_exact(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Napi::Array records = records_argument(info);
    if (env.IsExceptionPending()) {
        return env.Undefined();
    }
    const std::uint32_t first = info[1].As<Napi::Number>().Uint32Value();
    const std::uint32_t count = info[2].As<Napi::Number>().Uint32Value();
    Napi::Object out = info[3].As<Napi::Object>();
    if (count > records_a_call) {
        Napi::RangeError::New(env, "at most recordsACall records a call")
            .ThrowAsJavaScriptException();
        return env.Undefined();
    }
    const std::unique_ptr<Call> call(new Call);
    Call& copies = *call;
    if (!take_all(env, records, first, count, copies)) {
        return env.Undefined();
    }
    int code = ACCTOKEN_OK;
    const std::size_t refused = copies.make(code);
    if (refused != copies.count) {
        copies.clear();
        error_of(env, true, static_cast<long>(first + refused), acctoken_error_message(code))
            .ThrowAsJavaScriptException();
        return env.Undefined();
    }
    for (std::size_t n = 0; n < count; ++n) {
        set_token(env, out, first + static_cast<std::uint32_t>(n), copies.tokens[n]);
    }
    copies.clear();
    return env.Undefined();
}

// The records of one call over texts that index.js laid end to end in a
// Uint8Array, each record's identifier then its phrase, their lengths in
// a Uint32Array, and the tokens made of them, packed end to end so that
// one string holds them all: one string a call rather than one a token.
struct Laid {
    acctoken_record records[records_a_call];
    char tokens[records_a_call][ACCTOKEN_TOKEN_SIZE];
    std::size_t count = 0;
    std::size_t refused = 0;  // the first refused, count when none
    int code = ACCTOKEN_OK;

    // Makes the tokens of count records over bytes, then clears the texts.
    void make(char* bytes, const std::uint32_t* lengths, std::size_t records_count) {
        count = records_count;
        std::size_t at = 0;
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t identifier = lengths[2 * n];
            const std::size_t phrase = lengths[2 * n + 1];
            records[n] = {bytes + at, identifier, bytes + at + identifier, phrase, tokens[n]};
            at += identifier + phrase;
        }
        refused = make_tokens(records, count, code);
        explicit_bzero(bytes, at);
        char* const packed = tokens[0];
        for (std::size_t n = 1; n < count; ++n) {
            std::memmove(packed + n * ACCTOKEN_TOKEN_LENGTH, tokens[n], ACCTOKEN_TOKEN_LENGTH);
        }
    }

    // The string of the tokens, or the error naming the refused record,
    // counted from first; the tokens cleared either way.
    napi_value result(Napi::Env env, std::uint32_t first, bool& failed) {
        napi_value made = nullptr;
        failed = refused != count;
        if (failed) {
            made = error_of(env, true, static_cast<long>(first + refused),
                            acctoken_error_message(code))
                       .Value();
        } else {
            napi_create_string_latin1(env, tokens[0], count * ACCTOKEN_TOKEN_LENGTH, &made);
        }
        explicit_bzero(tokens, count * ACCTOKEN_TOKEN_SIZE);
        return made;
    }
};

// The arguments of tokensOf() and tokensOfAsync(): (bytes, lengths, count,
// first); false with the error thrown when they do not hold together.
struct LaidArguments {
    char* bytes = nullptr;
    const std::uint32_t* lengths = nullptr;
    std::uint32_t count = 0;
    std::uint32_t first = 0;
};

bool laid_arguments(const Napi::CallbackInfo& info, LaidArguments& laid) {
    const Napi::Env env = info.Env();
    if (info.Length() != 4 || !info[0].IsTypedArray() || !info[1].IsTypedArray() ||
        info[0].As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array ||
        info[1].As<Napi::TypedArray>().TypedArrayType() != napi_uint32_array ||
        !info[2].IsNumber() || !info[3].IsNumber()) {
        Napi::TypeError::New(env, "takes (bytes, lengths, count, first)")
            .ThrowAsJavaScriptException();
        return false;
    }
    auto bytes = info[0].As<Napi::Uint8Array>();
    const auto lengths = info[1].As<Napi::Uint32Array>();
    laid = {reinterpret_cast<char*>(bytes.Data()), lengths.Data(),
            info[2].As<Napi::Number>().Uint32Value(), info[3].As<Napi::Number>().Uint32Value()};
    std::size_t total = 0;
    bool fits =
        laid.count <= records_a_call && 2 * std::size_t{laid.count} <= lengths.ElementLength();
    for (std::size_t n = 0; fits && n < 2 * std::size_t{laid.count}; ++n) {
        total += laid.lengths[n];
    }
    if (!fits || total > bytes.ByteLength()) {
        Napi::RangeError::New(env, "the lengths do not fit the bytes").ThrowAsJavaScriptException();
        return false;
    }
    return true;
}

// tokensOf(bytes, lengths, count, first): one string of the tokens of count
// laid-out records, 64 characters each, the texts cleared; it throws naming
// the first record, counted from first, that holds a NUL byte.
Napi::Value tokens_of(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    LaidArguments laid;
    if (!laid_arguments(info, laid)) {
        return env.Undefined();
    }
    Laid& work = *env.GetInstanceData<Laid>();
    work.make(laid.bytes, laid.lengths, laid.count);
    bool failed = false;
    const napi_value made = work.result(env, laid.first, failed);
    if (failed) {
        napi_throw(env, made);
        return env.Undefined();
    }
    return Napi::Value(env, made);
}

// The work of tokensOfAsync(): the tokens made on the thread pool, over
// the caller's bytes, held until it is done.
class LaidChunk : public Napi::AsyncWorker {
  public:
    LaidChunk(const Napi::CallbackInfo& info, const LaidArguments& laid)
        : Napi::AsyncWorker(info.Env()),
          deferred_(Napi::Promise::Deferred::New(info.Env())),
          bytes_(Napi::Persistent(info[0].As<Napi::Object>())),
          lengths_(Napi::Persistent(info[1].As<Napi::Object>())),
          laid_(laid) {}

    Napi::Promise promise() { return deferred_.Promise(); }

    void Execute() override { work_->make(laid_.bytes, laid_.lengths, laid_.count); }

    void OnOK() override {
        bool failed = false;
        const napi_value made = work_->result(Env(), laid_.first, failed);
        if (failed) {
            deferred_.Reject(made);
        } else {
            deferred_.Resolve(made);
        }
    }

  private:
    Napi::Promise::Deferred deferred_;
    Napi::ObjectReference bytes_;
    Napi::ObjectReference lengths_;
    LaidArguments laid_;
    const std::unique_ptr<Laid> work_{new Laid};
};

// tokensOfAsync(bytes, lengths, count, first): tokensOf() on the thread
// pool, a Promise of its string; the bytes are not to be touched until it
// settles.
Napi::Value tokens_of_async(const Napi::CallbackInfo& info) {
    LaidArguments laid;
    if (!laid_arguments(info, laid)) {
        return info.Env().Undefined();
    }
    auto* const chunk = new LaidChunk(info, laid);
    const Napi::Promise promise = chunk->promise();
    chunk->Queue();  // deletes itself once done
    return promise;
}

Napi::Value engine(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), acctoken_engine());
}

#if ACCTOKEN_NODE_ENGINES
// For the tests: makes the bulk calls run the engine named "avx512",
// "avx2" or "none"; false, changing nothing, where this build or CPU
// cannot run it.
Napi::Value use_engine(const Napi::CallbackInfo& info) {
    char name[16] = "";
    std::size_t length = 0;
    napi_get_value_string_utf8(info.Env(), info[0], name, sizeof name, &length);
    const struct {
        const char* name;
        acctoken::Md5Lanes lanes;
    } engines[] = {{"avx512", acctoken::Md5Lanes::avx512},
                   {"avx2", acctoken::Md5Lanes::avx2},
                   {"none", acctoken::Md5Lanes::none}};
    for (const auto& known : engines) {
        if (std::strcmp(name, known.name) == 0) {
            return Napi::Boolean::New(info.Env(), acctoken::md5_use_lanes(known.lanes));
        }
    }
    Napi::RangeError::New(info.Env(), "no such engine: avx512, avx2 or none")
        .ThrowAsJavaScriptException();
    return info.Env().Undefined();
}
#endif

// exports[name] = value.
void put(Napi::Env env, Napi::Object exports, const char* name, napi_value value) {
    napi_set_named_property(env, exports, name, value);
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    env.SetInstanceData(new Laid);  // tokensOf()'s, deleted with the addon's instance
    put(env, exports, "token", Napi::Function::New(env, token, "token"));
    put(env, exports, "tokensExact", Napi::Function::New(env, tokens_exact, "tokensExact"));
    put(env, exports, "tokensOf", Napi::Function::New(env, tokens_of, "tokensOf"));
    put(env, exports, "tokensOfAsync", Napi::Function::New(env, tokens_of_async, "tokensOfAsync"));
    put(env, exports, "verify", Napi::Function::New(env, verify, "verify"));
    put(env, exports, "engine", Napi::Function::New(env, engine, "engine"));
    put(env, exports, "homeDomain", Napi::String::New(env, acctoken_home_domain()));
    put(env, exports, "version", Napi::String::New(env, acctoken_version()));
    put(env, exports, "recordsACall", Napi::Number::New(env, static_cast<double>(records_a_call)));
#if ACCTOKEN_NODE_ENGINES
    put(env, exports, "_useEngine", Napi::Function::New(env, use_engine, "_useEngine"));
#endif
    return exports;
}

}  // namespace

NODE_API_MODULE(acctoken, init)
