// Records typed at a terminal are not shown: echo is off while they are
// read, and the terminal is put back as it was however the run ends, by a
// signal included, as readpassphrase(3) does it.
//
// Calling order: begin_terminal on the descriptor that is about to be read,
// end_terminal once reading it is over. One terminal at a time.
#ifndef ACCTOKEN_BATCH_TERMINAL_H
#define ACCTOKEN_BATCH_TERMINAL_H

namespace acctoken {

// Turns echo off on fd when it is a terminal, and catches the signals that
// would leave it off; false, doing nothing, when fd is no terminal.
bool begin_terminal(int fd);

// Puts the terminal and the signals' actions back as they were.
void end_terminal();

}  // namespace acctoken

#endif
