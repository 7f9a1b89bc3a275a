// What the programs that read records share: their one-line messages, the
// names of files as messages show them, and the opening of a file to read.
#ifndef ACCTOKEN_BATCH_COMMAND_H
#define ACCTOKEN_BATCH_COMMAND_H

#include <cstddef>
#include <initializer_list>

namespace acctoken {

// Joins the parts into text, cut to what fits; returns the length.
template <std::size_t size>
std::size_t join(char (&text)[size], std::initializer_list<const char*> parts) {
    std::size_t length = 0;
    for (const char* part : parts) {
        for (; *part != '\0' && length < size; ++part) {
            text[length++] = *part;
        }
    }
    return length;
}

// Writes the parts to standard error as one line, cut to 1 KiB.
void complain(std::initializer_list<const char*> parts);

// Writes help or version text to standard output, unless it was closed at
// start (closed); 0, or 74 (EX_IOERR) after a message from program.
int print_text(const char* program, bool closed, const char* text, std::size_t length);

// A name as a message shows it, cut to what fits: control bytes are
// escaped, so that a name can neither break the message's line nor drive
// the terminal.
void show_name(const char* name, char* text, std::size_t size);

template <std::size_t size>
const char* shown(const char* name, char (&text)[size]) {
    show_name(name, text, size);
    return text;
}

// Opens a file to read; '-' is standard input. Directories are refused
// here, where the message can say so, and not at the first read: -1 with
// errno EISDIR.
int open_input(const char* name);

}  // namespace acctoken

#endif
