/*
 * Turns the lines of a token file into fixed-size entries sorted by account key, behind a header
 * of a magic and a count. make_index draws records from the reader, gathers entries in the static
 * pending batch and writes each full batch at its offset, then the header; last it maps the file
 * to sort it and look for repeated keys. Sharing one batch, calls must not overlap.
 */
#include "verify/index.h"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "digest/endian.h"
#include "token/derive.h"
#include "token/verify.h"
#include "verify/read_more.h"

namespace acctoken {
namespace {

// Carries on after a short write: if 60 of 100 bytes at offset 16 are taken, the other 40 go to
// 76. A write of nothing sets no errno, so it is reported as EIO.
bool write_all_at(int fd, const void* bytes, std::size_t length, off_t at, int& error) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return false;
        }
        data += written;
        at += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool entry_below(const IndexEntry& a, const IndexEntry& b) {
    return key_below(a.key, b.key);
}

// Whether a stored token is one: the check's own judgement, against itself.
bool is_token(const char* stored) {
    // A string that equals itself can fail to match only by not being a token, so the verdict
    // judges its form.
    char copy[65];
    std::memcpy(copy, stored, 64);
    copy[64] = '\0';
    const bool token = compare_token(copy, stored, 64) == Verdict::match;
    explicit_bzero(copy, sizeof copy);
    return token;
}

// Entries wait here to be written many at a time; zeroed once written.
IndexEntry pending[1024];

}  // namespace

IndexOutcome make_index(int input_fd, RecordReader& reader, int output_fd) {
    IndexOutcome outcome{IndexStatus::done, RecordStatus::end, 0, 0, 0};
    begin_records(reader, RecordFormat::lines, false);
    std::uint64_t count = 0;
    std::size_t waiting = 0;  // entries in pending, not yet written
    // count already includes the waiting entries, so the batch starts at count - waiting: with
    // 2048 counted and 1024 waiting, it goes after the first 1024 entries. With none waiting,
    // nothing is written and the result is true.
    const auto write_pending = [&] {
        const bool written = write_all_at(
            output_fd, pending, waiting * sizeof(IndexEntry),
            static_cast<off_t>(index_header_size + (count - waiting) * sizeof(IndexEntry)),
            outcome.error);
        explicit_bzero(pending, waiting * sizeof(IndexEntry));
        waiting = 0;
        return written;
    };
    for (;;) {
        Record record{};
        const RecordStatus status = next_record(reader, record);
        if (status == RecordStatus::more_input) {
            if (!read_more(input_fd, reader, outcome.error)) {
                outcome.status = IndexStatus::read_failed;
                return outcome;
            }
            continue;
        }
        if (status == RecordStatus::end) {
            break;
        }
        if (status != RecordStatus::record) {
            explicit_bzero(pending, sizeof pending);
            outcome = {IndexStatus::bad_line, status, reader.count + 1, 0, 0};
            return outcome;
        }
        if (record.phrase_length != 64 || !is_token(record.phrase)) {
            clear_record(reader);
            explicit_bzero(pending, sizeof pending);
            // This line is already in reader.count, unlike a refused one, which needs the one
            // added above.
            outcome = {IndexStatus::not_a_token, status, reader.count, 0, 0};
            return outcome;
        }
        IndexEntry& entry = pending[waiting++];
        account_key(record.identifier, record.identifier_length, entry.key);
        std::memcpy(entry.token, record.phrase, 64);
        store64_le(entry.line, reader.count);
        clear_record(reader);
        ++count;
        if (waiting == std::size(pending) && !write_pending()) {
            outcome.status = IndexStatus::write_failed;
            return outcome;
        }
    }
    if (!write_pending()) {
        outcome.status = IndexStatus::write_failed;
        return outcome;
    }
    unsigned char header[index_header_size] = {};
    std::memcpy(header, index_magic, sizeof index_magic);
    store64_le(header + sizeof index_magic, count);
    if (!write_all_at(output_fd, header, sizeof header, 0, outcome.error)) {
        outcome.status = IndexStatus::write_failed;
        return outcome;
    }
    // Sorted in place, in the file's own pages: no copy in memory.
    const std::size_t size = index_header_size + count * sizeof(IndexEntry);
    // The header keeps size above zero even with no entries, as mmap requires. The shared writable
    // mapping needs output_fd open for reading too.
    void* const pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, output_fd, 0);
    if (pages == MAP_FAILED) {
        outcome = {IndexStatus::write_failed, RecordStatus::end, 0, 0, errno};
        return outcome;
    }
    auto* const entries =
        reinterpret_cast<IndexEntry*>(static_cast<char*>(pages) + index_header_size);
    std::sort(entries, entries + count, entry_below);
    for (std::uint64_t n = 1; n < count; ++n) {
        if (std::memcmp(entries[n - 1].key, entries[n].key, 16) == 0) {
            const std::uint64_t a = load64_le(entries[n - 1].line);
            const std::uint64_t b = load64_le(entries[n].line);
            outcome = {IndexStatus::twice, RecordStatus::end, a > b ? a : b, a > b ? b : a, 0};
            break;
        }
    }
    const bool synced = msync(pages, size, MS_SYNC) == 0 && fsync(output_fd) == 0;
    // Kept before munmap, which may change errno.
    const int error = errno;
    munmap(pages, size);
    if (outcome.status == IndexStatus::done && !synced) {
        outcome = {IndexStatus::write_failed, RecordStatus::end, 0, 0, error};
    }
    return outcome;
}

}  // namespace acctoken
