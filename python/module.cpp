// acctoken._acctoken, the Python module over the C library (acctoken.h):
// token() of one pair, and tokens() of any iterable of pairs, made many at
// a time by the lane engine the CPU allows with the GIL released. The
// module passes the texts where Python holds them and copies none; the
// tokens are written straight into the str objects it returns.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "c/acctoken.h"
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

// The record's number in messages of tokens(), or -1 for token()'s.
void set_type_error(const char* what, PyObject* object, Py_ssize_t record) {
    const char* const type = Py_TYPE(object)->tp_name;
    if (record < 0) {
        PyErr_Format(PyExc_TypeError, "the %s must be str or a contiguous buffer, not %.200s",
                     what, type);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "record %zd: the %s must be str or a contiguous buffer, not %.200s", record,
                     what, type);
    }
}

// Fills text from object; false, with TypeError set (or the str's
// UnicodeEncodeError, for lone surrogates), if it has no bytes to give.
bool text_of(PyObject* object, Text& text, const char* what, Py_ssize_t record) {
    if (PyUnicode_Check(object)) {
        // Python keeps a str's UTF-8 form with it: ASCII text is its own.
        text.bytes = PyUnicode_AsUTF8AndSize(object, &text.length);
        return text.bytes != nullptr;
    }
    if (PyBytes_Check(object)) {
        text.bytes = PyBytes_AS_STRING(object);
        text.length = PyBytes_GET_SIZE(object);
        return true;
    }
    if (PyObject_CheckBuffer(object) && PyObject_GetBuffer(object, &text.view, PyBUF_SIMPLE) == 0) {
        text.viewed = true;
        text.bytes = static_cast<const char*>(text.view.buf);
        text.length = text.view.len;
        return true;
    }
    PyErr_Clear();  // a buffer that is not contiguous, or none at all
    set_type_error(what, object, record);
    return false;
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
    if (!text_of(args[0], identifier, "identifier", -1)) {
        return nullptr;
    }
    if (!text_of(args[1], phrase, "phrase", -1)) {
        release(identifier);
        return nullptr;
    }
    PyObject* result = new_token();
    if (result != nullptr) {
        const int code =
            acctoken_token(identifier.bytes, static_cast<std::size_t>(identifier.length),
                           phrase.bytes, static_cast<std::size_t>(phrase.length), token_bytes(result));
        if (code != ACCTOKEN_OK) {
            Py_SETREF(result, nullptr);
            PyErr_SetString(PyExc_ValueError, acctoken_error_message(code));
        }
    }
    release(identifier);
    release(phrase);
    return result;
}

// Records go to the C library this many at a time at most, the GIL
// released for each call: few enough that what they hold stays small, many
// enough that releasing the GIL costs nothing that shows.
constexpr Py_ssize_t records_a_call = 4096;

// What tokens() holds of a record while its call is made: its pair (whose
// texts live as long as it does), their texts and the token being made.
struct Slot {
    PyObject* pair;
    Text texts[2];
    PyObject* token;
};

// The records of one call: capacity slots, and the records that the C
// library reads, one for each.
struct Call {
    Py_ssize_t capacity = 0;
    Py_ssize_t count = 0;
    Slot* slots = nullptr;
    acctoken_record* records = nullptr;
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
    call.count = 0;
}

void end(Call& call) {
    release(call);
    PyMem_Free(call.slots);
    PyMem_Free(call.records);
}

// A record as a tuple of two: a tuple (a named one too) as it is, another
// sequence as a tuple of what it holds now, so that no other thread can
// change it while the tokens are made.
PyObject* pair_of(PyObject* item, Py_ssize_t record) {
    PyObject* pair = item;
    if (PyTuple_Check(item)) {
        Py_INCREF(item);
    } else {
        pair = PySequence_Tuple(item);
    }
    if (pair == nullptr || PyTuple_GET_SIZE(pair) != 2) {
        Py_XDECREF(pair);
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "record %zd must be a pair (identifier, phrase), not %.200s",
                     record, Py_TYPE(item)->tp_name);
        return nullptr;
    }
    return pair;
}

// Takes item, record number record, into the call; false with the error set.
bool take(Call& call, PyObject* item, Py_ssize_t record) {
    PyObject* const pair = pair_of(item, record);
    if (pair == nullptr) {
        return false;
    }
    const Py_ssize_t n = call.count++;
    Slot& slot = call.slots[n];
    slot.pair = pair;
    slot.token = nullptr;
    for (Text& text : slot.texts) {
        text.viewed = false;
    }
    Text& identifier = slot.texts[0];
    Text& phrase = slot.texts[1];
    if (!text_of(PyTuple_GET_ITEM(pair, 0), identifier, "identifier", record) ||
        !text_of(PyTuple_GET_ITEM(pair, 1), phrase, "phrase", record)) {
        return false;
    }
    slot.token = new_token();
    if (slot.token == nullptr) {
        return false;
    }
    call.records[n] = {identifier.bytes, static_cast<std::size_t>(identifier.length), phrase.bytes,
                       static_cast<std::size_t>(phrase.length), token_bytes(slot.token)};
    return true;
}

// Makes the call's tokens, the GIL released, and adds them to the list;
// false with ValueError set, naming the first record refused (first: the
// number of the call's first record).
bool make(Call& call, Py_ssize_t first, PyObject* list) {
    const auto count = static_cast<std::size_t>(call.count);
    PyThreadState* const state = PyEval_SaveThread();
    const std::size_t done = acctoken_tokens(call.records, count);
    PyEval_RestoreThread(state);
    for (Py_ssize_t n = 0; done != count && n < call.count; ++n) {
        const acctoken_record& record = call.records[n];
        if (record.token[0] == '\0') {
            char ignored[ACCTOKEN_TOKEN_SIZE];
            const int code = acctoken_token(record.identifier, record.identifier_length,
                                            record.phrase, record.phrase_length, ignored);
            PyErr_Format(PyExc_ValueError, "record %zd: %s", first + n,
                         acctoken_error_message(code));
            return false;
        }
    }
    for (Py_ssize_t n = 0; n < call.count; ++n) {
        if (PyList_Append(list, call.slots[n].token) != 0) {
            return false;
        }
    }
    release(call);
    return true;
}

// The records' tokens, a call at a time; false with the error set.
bool tokens_into(PyObject* iterator, Call& call, PyObject* list) {
    Py_ssize_t record = 0;
    for (PyObject* item; (item = PyIter_Next(iterator)) != nullptr; ++record) {
        const bool taken = take(call, item, record);
        Py_DECREF(item);
        if (!taken || (call.count == call.capacity && !make(call, record + 1 - call.count, list))) {
            return false;
        }
    }
    return PyErr_Occurred() == nullptr && (call.count == 0 || make(call, record - call.count, list));
}

PyObject* tokens(PyObject*, PyObject* records) {
    PyObject* const iterator = PyObject_GetIter(records);
    if (iterator == nullptr) {
        return nullptr;
    }
    PyObject* list = PyList_New(0);
    Call call;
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
     "taken as they are. The identifier is lower-cased (ASCII 'A' to 'Z' only)\n"
     "and, when it ends in '@' and HOME_DOMAIN, cut at its first '@'.\n\n"
     "Raises ValueError when either holds a NUL byte, naming which (and none\n"
     "of its bytes), and TypeError for any other type. Pass bytearrays to be\n"
     "able to clear phrases once used: a str cannot be cleared."},
    {"tokens", tokens, METH_O,
     "tokens($module, records, /)\n--\n\n"
     "The tokens of records, any iterable of (identifier, phrase) pairs (a\n"
     "list, a generator, zip(identifiers, phrases), a DataFrame's\n"
     "itertuples(index=False)), as a list of str in their order: each what\n"
     "token() gives for its pair, made many at a time in the lanes of vector\n"
     "registers where the CPU has AVX2 or AVX-512, with the GIL released.\n\n"
     "Raises ValueError naming the first record (counted from 0) whose\n"
     "identifier or phrase holds a NUL byte, and TypeError for a record that\n"
     "is not a pair or a text of another type; no list is returned then."},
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
    if (PyModule_AddStringConstant(made, "HOME_DOMAIN", acctoken_home_domain()) != 0 ||
        PyModule_AddStringConstant(made, "__version__", acctoken_version()) != 0) {
        Py_DECREF(made);
        return nullptr;
    }
    return made;
}
