// The phrase of one login, read from a descriptor: a pipe, a file or a
// terminal (echo off, see batch/terminal.h), never the command line.
#ifndef ACCTOKEN_VERIFY_PHRASE_H
#define ACCTOKEN_VERIFY_PHRASE_H

#include <cstddef>

#include "batch/reader.h"

namespace acctoken {

enum class PhraseStatus {
    read,         // the phrase is set
    too_long,     // longer than field_limit
    read_failed,  // error says why
};

// The phrase: the bytes up to the first LF, or to the input's end, without
// the LF; a terminal gives its line as typed. Anything after the LF is not
// read. phrase receives the bytes and a zero byte, and stays the caller's
// to clear, as when the answer is not read: on every outcome it holds no
// more than what was read.
PhraseStatus read_phrase(int fd, char (&phrase)[field_limit + 2], std::size_t& length, int& error);

}  // namespace acctoken

#endif
