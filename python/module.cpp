// acctoken._acctoken, the Python module over the C library (acctoken.h):
// token() of one pair, and tokens() of any iterable of pairs, made many at
// a time by the lane engine the CPU allows with the GIL released. The
// module passes the texts where Python holds them and copies none; the
// tokens are written straight into the str objects it returns.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "c/acctoken.h"
#include "c/api.h"
#include "digest/lanes.h"

namespace {

// An argument's bytes: a str's UTF-8 bytes, a bytes object's own, or any
// other contiguous buffer's, held until released.
struct Text {
    const char* bytes = nullptr;
    Py_ssize_t length = 0;
    bool viewed = false;
    Py_buffer view{};
};

void release(Text& text) {
    if (text.viewed) {
        PyBuffer_Release(&text.view);
        text.viewed = false;
    }
}

// Sets error's message, prefixed with the record's number in tokens() (or
// nothing for token()'s, whose record is -1).
void set_error(PyObject* error, Py_ssize_t record, const char* message) {
    if (record < 0) {
        PyErr_SetString(error, message);
    } else {
        PyErr_Format(error, "record %zd: %s", record, message);
    }
}

void set_type_error(const char* what, PyObject* object, Py_ssize_t record) {
    char message[320];
    PyOS_snprintf(message, sizeof message, "the %s must be str or a contiguous buffer, not %.200s",
                  what, Py_TYPE(object)->tp_name);
    set_error(PyExc_TypeError, record, message);
}

// What text_of found: bytes, a type that has none, or a str that has none
// (a lone surrogate, which UTF-8 cannot encode).
enum class Taken { bytes, wrong_type, not_utf8 };

// Fills text from object, or says why it has no bytes to give.
Taken text_of(PyObject* object, Text& text) {
    if (PyUnicode_Check(object)) {
        // Python keeps a str's UTF-8 form with it: ASCII text is its own.
        text.bytes = PyUnicode_AsUTF8AndSize(object, &text.length);
        if (text.bytes == nullptr) {
            PyErr_Clear();  // its message would show the character
            return Taken::not_utf8;
        }
        return Taken::bytes;
    }
    if (PyBytes_Check(object)) {
        text.bytes = PyBytes_AS_STRING(object);
        text.length = PyBytes_GET_SIZE(object);
        return Taken::bytes;
    }
    if (PyObject_CheckBuffer(object) && PyObject_GetBuffer(object, &text.view, PyBUF_SIMPLE) == 0) {
        text.viewed = true;
        text.bytes = static_cast<const char*>(text.view.buf);
        text.length = text.view.len;
        return Taken::bytes;
    }
    PyErr_Clear();  // a buffer that is not contiguous, or none at all
    return Taken::wrong_type;
}

// The error of a text that text_of could not take, as ValueError or
// TypeError naming the argument and none of its characters.
void set_text_error(Taken taken, const char* what, PyObject* object, Py_ssize_t record) {
    if (taken == Taken::not_utf8) {
        char message[80];
        PyOS_snprintf(message, sizeof message,
                      "the %s holds a lone surrogate, which has no UTF-8 form", what);
        set_error(PyExc_ValueError, record, message);
    } else {
        set_type_error(what, object, record);
    }
}

// A str of 64 ASCII characters to write a token into: its data has room for
// them and a zero byte, as ACCTOKEN_TOKEN_SIZE asks.
PyObject* new_token() {
    return PyUnicode_New(ACCTOKEN_TOKEN_LENGTH, 127);
}

char* token_bytes(PyObject* token) {
    return reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(token));
}

PyObject* token(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count != 2) {
        PyErr_Format(PyExc_TypeError, "token() takes 2 arguments (identifier, phrase), %zd given",
                     count);
        return nullptr;
    }
    Text identifier;
    Text phrase;
    const Taken identifier_taken = text_of(args[0], identifier);
    if (identifier_taken != Taken::bytes) {
        set_text_error(identifier_taken, "identifier", args[0], -1);
        return nullptr;
    }
    const Taken phrase_taken = text_of(args[1], phrase);
    if (phrase_taken != Taken::bytes) {
        set_text_error(phrase_taken, "phrase", args[1], -1);
        release(identifier);
        return nullptr;
    }
    PyObject* result = new_token();
    if (result != nullptr) {
        const int code = acctoken_token(
            identifier.bytes, static_cast<std::size_t>(identifier.length), phrase.bytes,
            static_cast<std::size_t>(phrase.length), token_bytes(result));
        if (code != ACCTOKEN_OK) {
            Py_SETREF(result, nullptr);
            PyErr_SetString(PyExc_ValueError, acctoken_error_message(code));
        }
    }
    release(identifier);
    release(phrase);
    return result;
}

// What an account with no stored token is checked against in its place:
// a str as a stored token would be, so that both take the same path.
PyObject* stand_in = nullptr;

PyObject* verify(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count != 3) {
        PyErr_Format(PyExc_TypeError,
                     "verify() takes 3 arguments (identifier, phrase, token), %zd given", count);
        return nullptr;
    }
    // An unknown account: the same texts taken and the same call made, with
    // no token, chosen by masks rather than branches, as the answer is.
    const std::uintptr_t given = 0 - static_cast<std::uintptr_t>(args[2] != Py_None);
    PyObject* const token =
        reinterpret_cast<PyObject*>((reinterpret_cast<std::uintptr_t>(args[2]) & given) |
                                    (reinterpret_cast<std::uintptr_t>(stand_in) & ~given));
    Text texts[3];
    const char* const names[3] = {"identifier", "phrase", "token"};
    PyObject* const objects[3] = {args[0], args[1], token};
    for (int n = 0; n < 3; ++n) {
        const Taken taken = text_of(objects[n], texts[n]);
        if (taken != Taken::bytes) {
            set_text_error(taken, names[n], objects[n], -1);
            for (int m = 0; m < n; ++m) {
                release(texts[m]);
            }
            return nullptr;
        }
    }
    const char* const stored =
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(texts[2].bytes) & given);
    const int code = acctoken_verify(texts[0].bytes, static_cast<std::size_t>(texts[0].length),
                                     texts[1].bytes, static_cast<std::size_t>(texts[1].length),
                                     stored, static_cast<std::size_t>(texts[2].length));
    for (Text& text : texts) {
        release(text);
    }
    // The answer by the code's place, the same path for True and False;
    // null for the codes that are errors.
    static_assert(ACCTOKEN_OK == 0 && ACCTOKEN_IDENTIFIER_HOLDS_NUL == -1 &&
                  ACCTOKEN_PHRASE_HOLDS_NUL == -2 && ACCTOKEN_NO_MATCH == -3 &&
                  ACCTOKEN_NOT_A_TOKEN == -4);
    PyObject* const answers[5] = {Py_True, nullptr, nullptr, Py_False, nullptr};
    PyObject* const answer = answers[static_cast<unsigned>(-code) % 5];
    if (answer != nullptr) {
        Py_INCREF(answer);
        return answer;
    }
    PyErr_SetString(PyExc_ValueError, acctoken_error_message(code));
    return nullptr;
}

// Records go to the C library this many at a time at most, the GIL
// released for each call: few enough that what they hold stays small, many
// enough that releasing the GIL costs nothing that shows.
constexpr Py_ssize_t records_a_call = 4096;

// What tokens() holds of a record while its call is made: its pair (whose
// texts live as long as it does), their texts and the token being made. A
// record refused before the call (a text with no UTF-8 form) has no token,
// and no record for the C library.
struct Slot {
    PyObject* pair;
    Text texts[2];
    PyObject* token;
};

// The records of one call: capacity slots, and the records that the C
// library reads, one for each slot that has a token, in their order.
struct Call {
    Py_ssize_t capacity = 0;
    Py_ssize_t count = 0;
    Py_ssize_t made = 0;
    Py_ssize_t first = 0;  // the number of the first slot's record
    Slot* slots = nullptr;
    acctoken_record* records = nullptr;
    PyObject* refused = nullptr;  // what a refused record gets; null to raise
};

// For about as many records as the iterable says it holds, up to a call's
// most: a call of a few records allocates little.
bool begin(Call& call, PyObject* records) {
    const Py_ssize_t hint = PyObject_LengthHint(records, records_a_call);
    if (hint < 0) {
        return false;
    }
    call.capacity = hint < 1 ? 1 : hint < records_a_call ? hint : records_a_call;
    call.slots = PyMem_New(Slot, static_cast<std::size_t>(call.capacity));
    call.records = PyMem_New(acctoken_record, static_cast<std::size_t>(call.capacity));
    if (call.slots == nullptr || call.records == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

void release(Call& call) {
    for (Py_ssize_t n = 0; n < call.count; ++n) {
        Slot& slot = call.slots[n];
        release(slot.texts[0]);
        release(slot.texts[1]);
        Py_DECREF(slot.pair);
        Py_XDECREF(slot.token);
    }
    call.first += call.count;
    call.count = 0;
    call.made = 0;
}

void end(Call& call) {
    release(call);
    PyMem_Free(call.slots);
    PyMem_Free(call.records);
}

// A record as a tuple of two: a tuple (a named one too) as it is, a list
// as a tuple of what it holds now, so that no other thread can change it
// while the tokens are made. Nothing else is a record: a str, a dict or a
// set of two would give tokens of its characters or keys.
PyObject* pair_of(PyObject* item, Py_ssize_t record) {
    PyObject* pair = nullptr;
    if (PyTuple_Check(item)) {
        Py_INCREF(item);
        pair = item;
    } else if (PyList_Check(item)) {
        pair = PyList_AsTuple(item);
        if (pair == nullptr) {
            return nullptr;
        }
    } else {
        PyErr_Format(PyExc_TypeError,
                     "record %zd must be a pair (identifier, phrase): a tuple or a list of two, "
                     "not %.200s",
                     record, Py_TYPE(item)->tp_name);
        return nullptr;
    }
    if (PyTuple_GET_SIZE(pair) != 2) {
        PyErr_Format(PyExc_TypeError,
                     "record %zd must be a pair (identifier, phrase), not a %.200s of %zd", record,
                     Py_TYPE(item)->tp_name, PyTuple_GET_SIZE(pair));
        Py_DECREF(pair);
        return nullptr;
    }
    return pair;
}

constexpr const char* field_names[2] = {"identifier", "phrase"};

// Takes item, the record numbered record, into the call; false with the
// error set. A field of the wrong type is an error whatever the other
// holds; a str with no UTF-8 form is refused.
bool take(Call& call, PyObject* item, Py_ssize_t record) {
    PyObject* const pair = pair_of(item, record);
    if (pair == nullptr) {
        return false;
    }
    Slot& slot = call.slots[call.count++];
    slot.pair = pair;
    slot.token = nullptr;
    Taken worst = Taken::bytes;
    int field = 0;
    for (int f = 0; f < 2; ++f) {
        slot.texts[f].viewed = false;
        const Taken taken = text_of(PyTuple_GET_ITEM(pair, f), slot.texts[f]);
        if (taken == Taken::wrong_type || (taken == Taken::not_utf8 && worst == Taken::bytes)) {
            worst = taken;
            field = f;
        }
    }
    if (worst == Taken::not_utf8 && call.refused != nullptr) {
        return true;
    }
    if (worst != Taken::bytes) {
        set_text_error(worst, field_names[field], PyTuple_GET_ITEM(pair, field), record);
        return false;
    }
    slot.token = new_token();
    if (slot.token == nullptr) {
        return false;
    }
    const Text& identifier = slot.texts[0];
    const Text& phrase = slot.texts[1];
    call.records[call.made++] = {identifier.bytes, static_cast<std::size_t>(identifier.length),
                                 phrase.bytes, static_cast<std::size_t>(phrase.length),
                                 token_bytes(slot.token)};
    return true;
}

// Sets ValueError naming the first of the call's records whose texts hold a
// NUL byte, and the text; false, setting nothing, when none does.
bool refuse_first_nul(const Call& call) {
    for (Py_ssize_t n = 0, made = 0; n < call.count; ++n) {
        if (call.slots[n].token == nullptr) {
            continue;
        }
        const acctoken_record& record = call.records[made++];
        const int code = acctoken::refusal_code(
            acctoken::bytes_at(record.identifier, record.identifier_length),
            record.identifier_length, acctoken::bytes_at(record.phrase, record.phrase_length),
            record.phrase_length);
        if (code != ACCTOKEN_OK) {
            PyErr_Format(PyExc_ValueError, "record %zd: %s", call.first + n,
                         acctoken_error_message(code));
            return true;
        }
    }
    return false;
}

// Makes the call's tokens, the GIL released, and adds them to the list (or
// the refused value in place of a record refused); false with ValueError
// set, naming the first record refused, when there is no refused value.
bool make(Call& call, PyObject* list) {
    const auto count = static_cast<std::size_t>(call.made);
    std::size_t done = count;
    if (count != 0) {
        PyThreadState* const state = PyEval_SaveThread();
        done = acctoken_tokens(call.records, count);
        PyEval_RestoreThread(state);
    }
    if (done != count && call.refused == nullptr && refuse_first_nul(call)) {
        return false;
    }
    for (Py_ssize_t n = 0; n < call.count; ++n) {
        PyObject* const token = call.slots[n].token;
        // A refused record's token is an empty string.
        const bool made = token != nullptr && token_bytes(token)[0] != '\0';
        if (PyList_Append(list, made ? token : call.refused) != 0) {
            return false;
        }
    }
    release(call);
    return true;
}

// The error of a record that could not be taken, unless an earlier one of
// its call holds a NUL byte, which is found only as the call is made: the
// first bad record is the one named.
void name_first_bad(const Call& call) {
    if (call.refused != nullptr) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (refuse_first_nul(call)) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        PyErr_Restore(type, value, traceback);
    }
}

// The records' tokens, a call at a time; false with the error set.
bool tokens_into(PyObject* iterator, Call& call, PyObject* list) {
    Py_ssize_t record = 0;
    for (PyObject* item; (item = PyIter_Next(iterator)) != nullptr; ++record) {
        const bool taken = take(call, item, record);
        Py_DECREF(item);
        if (!taken) {
            name_first_bad(call);
            return false;
        }
        if (call.count == call.capacity && !make(call, list)) {
            return false;
        }
    }
    return PyErr_Occurred() == nullptr && (call.count == 0 || make(call, list));
}

PyObject* tokens(PyObject*, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"", "refused", nullptr};
    PyObject* records = nullptr;
    Call call;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|$O:tokens", const_cast<char**>(names),
                                     &records, &call.refused)) {
        return nullptr;
    }
    PyObject* const iterator = PyObject_GetIter(records);
    if (iterator == nullptr) {
        return nullptr;
    }
    PyObject* list = PyList_New(0);
    if (list == nullptr || !begin(call, records) || !tokens_into(iterator, call, list)) {
        Py_CLEAR(list);
    }
    end(call);
    Py_DECREF(iterator);
    return list;
}

PyObject* engine(PyObject*, PyObject*) {
    return PyUnicode_FromString(acctoken_engine());
}

// For the tests and benchmarks that run each engine on one CPU: "avx512",
// "avx2" or "none"; False, changing nothing, where this build or CPU cannot
// run it.
PyObject* use_engine(PyObject*, PyObject* name) {
    const char* const text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "the engine's name must be a str");
        return nullptr;
    }
    const struct {
        const char* name;
        acctoken::Md5Lanes lanes;
    } engines[] = {{"avx512", acctoken::Md5Lanes::avx512},
                   {"avx2", acctoken::Md5Lanes::avx2},
                   {"none", acctoken::Md5Lanes::none}};
    for (const auto& known : engines) {
        if (PyUnicode_CompareWithASCIIString(name, known.name) == 0) {
            return PyBool_FromLong(acctoken::md5_use_lanes(known.lanes) ? 1 : 0);
        }
    }
    PyErr_Format(PyExc_ValueError, "no engine named %R: avx512, avx2 or none", name);
    return nullptr;
}

PyMethodDef methods[] = {
    {"token", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(token)), METH_FASTCALL,
     "token($module, identifier, phrase, /)\n--\n\n"
     "The account token of identifier and phrase: 64 lower-case hexadecimal\n"
     "characters, what the acctoken command prints for the same bytes.\n\n"
     "Each argument is a str, whose UTF-8 bytes are taken, or bytes, a\n"
     "bytearray, a memoryview or any other contiguous buffer, whose bytes are\n"
     "taken as they are. When the identifier as given, letter case counting,\n"
     "ends in '@' and HOME_DOMAIN, it is cut before its first '@'; then it is\n"
     "lower-cased, ASCII 'A' to 'Z' only.\n\n"
     "Raises ValueError when either holds a NUL byte, or is a str with a lone\n"
     "surrogate (which has no UTF-8 form), naming which and none of its\n"
     "characters; TypeError for any other type. Pass bytearrays to be able to\n"
     "clear phrases once used: a str cannot be cleared."},
    {"tokens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tokens)),
     METH_VARARGS | METH_KEYWORDS,
     "tokens($module, records, /, *, refused=...)\n--\n\n"
     "The tokens of records, an iterable of (identifier, phrase) pairs, as a\n"
     "list of str in their order: each what token() gives for its pair, made\n"
     "many at a time in the lanes of vector registers where the CPU has AVX2\n"
     "or AVX-512, with the GIL released.\n\n"
     "A record is a tuple (a named one too, as a DataFrame's\n"
     "itertuples(index=False) gives) or a list of exactly two texts, each as\n"
     "token() takes it: zip(identifiers, phrases) gives such records. Anything\n"
     "else (a str, bytes, a dict, a set, a generator) is TypeError naming the\n"
     "record's index, counted from 0, and its type: a dict's records\n"
     "(to_dict('records')) would give the tokens of its keys.\n\n"
     "A record whose identifier or phrase holds a NUL byte or a lone surrogate\n"
     "is refused: ValueError naming the first such record and its field, and\n"
     "no list. With refused given (refused=None, say), such a record gets that\n"
     "value in its place and the others their tokens. A text of another type\n"
     "is TypeError either way."},
    {"verify", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(verify)), METH_FASTCALL,
     "verify($module, identifier, phrase, token, /)\n--\n\n"
     "Whether token, the token stored for an account, is the token of\n"
     "identifier and phrase: the check of a login. True or False.\n\n"
     "The token is derived in full and all 64 characters are compared, with\n"
     "no early exit, whatever token holds; token=None is an account with no\n"
     "stored token (one that does not exist): False, at the cost of a real\n"
     "check, so that a login takes one time for a wrong phrase and for an\n"
     "unknown account. Each argument is a str (its UTF-8 bytes) or bytes or\n"
     "any other contiguous buffer.\n\n"
     "Raises ValueError when token is not 64 characters 0-9 and a-f (it is\n"
     "no token: not a wrong phrase), or when the identifier or the phrase\n"
     "holds a NUL byte; TypeError for another type. The messages name the\n"
     "argument and none of its characters."},
    {"engine", engine, METH_NOARGS,
     "engine($module, /)\n--\n\n"
     "The engine that tokens() runs on this CPU, as acctoken-batch --version\n"
     "names it: 'AVX-512, 16 records to a compress', 'AVX2, 8 records to a\n"
     "compress' or 'none, one record at a time'."},
    {"_use_engine", use_engine, METH_O,
     "_use_engine($module, name, /)\n--\n\n"
     "For tests and benchmarks: makes tokens() run the engine named 'avx512',\n"
     "'avx2' or 'none' in this process; False, changing nothing, where this\n"
     "build or CPU cannot run it."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "acctoken._acctoken",
    "The C side of the acctoken module: see help(acctoken).",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__acctoken() {
    PyObject* const made = PyModule_Create(&module);
    if (made == nullptr) {
        return nullptr;
    }
    stand_in =
        PyUnicode_FromString("0000000000000000000000000000000000000000000000000000000000000000");
    if (stand_in == nullptr ||
        PyModule_AddStringConstant(made, "HOME_DOMAIN", acctoken_home_domain()) != 0 ||
        PyModule_AddStringConstant(made, "__version__", acctoken_version()) != 0) {
        Py_DECREF(made);
        return nullptr;
    }
    return made;
}
