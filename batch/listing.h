// The listing of a reader's input: the offsets of the bytes that may end a
// line or field (LF, TAB and NUL as lines, NUL with --null), found 64
// bytes a step in the widest vector code the reader may use, ahead of the
// records that they end (see RecordReader::cuts). Internal to the reader.
#ifndef ACCTOKEN_BATCH_LISTING_H
#define ACCTOKEN_BATCH_LISTING_H

#include "batch/reader.h"

namespace acctoken {

// Lists more cuts from where the list ends, up to the input's end or until
// the list is full.
void list_cuts(RecordReader& reader);

}  // namespace acctoken

#endif
