/* The C library's loops, for bench/c_library.py, over the records of FILE
 * (as acctoken-batch reads them) parsed into memory beforehand:
 *   c_bench one FILE    acctoken_token for each record in turn
 *   c_bench bulk FILE   acctoken_tokens over the records, 10,000 a call
 *   c_bench verify FILE acctoken_verify for each record in turn, against a
 *                       stored token that is not its own
 * Each prints the records, the seconds and a checksum of the tokens, which
 * batch_bench bare FILE prints alike for its loop of derive_token; verify
 * prints the number of records it found no match for in its place. */
#define _POSIX_C_SOURCE 200809L
#include <acctoken.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { records_a_call = 10000 };

static double now(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static uint64_t first_word(const char* token) {
    uint64_t word;
    memcpy(&word, token, sizeof word);
    return word;
}

int main(int argc, char** argv) {
    FILE* file;
    char* text;
    long size;
    size_t count = 0, n;
    acctoken_record* records;
    char(*tokens)[ACCTOKEN_TOKEN_SIZE];
    uint64_t checksum = 0;
    double begin, seconds;
    char* line;

    if (argc != 3 ||
        (strcmp(argv[1], "one") != 0 && strcmp(argv[1], "bulk") != 0 &&
         strcmp(argv[1], "verify") != 0) ||
        (file = fopen(argv[2], "rb")) == NULL) {
        fputs("usage: c_bench one|bulk|verify FILE\n", stderr);
        return 64;
    }
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    rewind(file);
    text = malloc((size_t)size + 1);
    if (text == NULL || fread(text, 1, (size_t)size, file) != (size_t)size) {
        return 74;
    }
    fclose(file);
    text[size] = '\0';
    for (n = 0; n < (size_t)size; ++n) {
        count += text[n] == '\n';
    }
    records = malloc(count * sizeof *records);
    tokens = malloc(records_a_call * sizeof *tokens);
    if (records == NULL || tokens == NULL) {
        return 71;
    }
    line = text;
    for (n = 0; n < count; ++n) {
        char* tab = strchr(line, '\t');
        char* end = strchr(tab, '\n');
        records[n].identifier = line;
        records[n].identifier_length = (size_t)(tab - line);
        records[n].phrase = tab + 1;
        records[n].phrase_length = (size_t)(end - tab - 1);
        records[n].token = tokens[n % records_a_call];
        line = end + 1;
    }

    begin = now();
    if (strcmp(argv[1], "one") == 0) {
        for (n = 0; n < count; ++n) {
            acctoken_token(records[n].identifier, records[n].identifier_length, records[n].phrase,
                           records[n].phrase_length, tokens[0]);
            checksum ^= first_word(tokens[0]);
        }
    } else if (strcmp(argv[1], "verify") == 0) {
        /* Every answer costs the same: a token of the right form, no one's. */
        static const char stored[] =
            "3030303030303030303030303030303030303030303030303030303030303030";
        for (n = 0; n < count; ++n) {
            checksum += acctoken_verify(records[n].identifier, records[n].identifier_length,
                                        records[n].phrase, records[n].phrase_length, stored,
                                        ACCTOKEN_TOKEN_LENGTH) == ACCTOKEN_NO_MATCH;
        }
    } else {
        for (n = 0; n < count; n += records_a_call) {
            size_t k, in_call = count - n < records_a_call ? count - n : records_a_call;
            if (acctoken_tokens(records + n, in_call) != in_call) {
                return 65;
            }
            for (k = 0; k < in_call; ++k) {
                checksum ^= first_word(tokens[k]);
            }
        }
    }
    seconds = now() - begin;
    printf("%zu records %.6f seconds checksum %016llx\n", count, seconds,
           (unsigned long long)checksum);
    return 0;
}
