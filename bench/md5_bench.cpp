// Our MD5, with each of its compresses, next to OpenSSL's (hand-written
// x86-64 assembly), and the token derivation next to a bare MD5 of the text
// it joins.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/compress.h"
#include "digest/lanes.h"
#include "digest/md5.h"
#include "home_domain.h"
#include "token/derive.h"

namespace {

std::vector<unsigned char> message(std::size_t length) {
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return bytes;
}

// Our MD5 with the given compress; skipped where this build or CPU lacks it.
void ours(benchmark::State& run, acctoken::Md5Compress compress) {
    if (!acctoken::md5_use_compress(compress)) {
        run.SkipWithError("this build or CPU has no such compress");
        return;
    }
    const auto bytes = message(static_cast<std::size_t>(run.range(0)));
    unsigned char digest[16];
    for (auto _ : run) {
        acctoken::Md5State state;
        acctoken::md5_begin(state);
        acctoken::md5_absorb(state, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        acctoken::md5_end(state, digest);
        benchmark::DoNotOptimize(digest);
    }
    run.SetBytesProcessed(run.iterations() * run.range(0));
}

void openssl(benchmark::State& run) {
    const auto bytes = message(static_cast<std::size_t>(run.range(0)));
    unsigned char digest[16];
    for (auto _ : run) {
        MD5_CTX context;
        MD5_Init(&context);
        MD5_Update(&context, bytes.data(), bytes.size());
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    run.SetBytesProcessed(run.iterations() * run.range(0));
}

BENCHMARK_CAPTURE(ours, portable, acctoken::Md5Compress::portable)
    ->Name("md5/portable")
    ->Arg(64)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20);
BENCHMARK_CAPTURE(ours, avx512vl, acctoken::Md5Compress::avx512vl)
    ->Name("md5/avx512vl")
    ->Arg(64)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20);
BENCHMARK(openssl)->Name("md5/openssl")->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The derivation runs with the compress this CPU would choose.
const acctoken::Md5Compress chosen = acctoken::md5_compress_in_use();

// A home identifier and a phrase of 30 bytes, as a typical run has them.
const std::string identifier = std::string("Alice") + acctoken::home_suffix;
const std::string phrase = "correct horse battery staple!!";

void derive_token(benchmark::State& run) {
    acctoken::md5_use_compress(chosen);
    char token[65];
    for (auto _ : run) {
        acctoken::derive_token(identifier.c_str(), phrase.c_str(), token);
        benchmark::DoNotOptimize(token);
    }
}

// The digest alone of the text that derive_token joins for the same pair.
void md5_of_joined(benchmark::State& run) {
    acctoken::md5_use_compress(chosen);
    const std::string joined = phrase + "alice";
    unsigned char digest[16];
    for (auto _ : run) {
        acctoken::Md5State state;
        acctoken::md5_begin(state);
        acctoken::md5_absorb(state, reinterpret_cast<const unsigned char*>(joined.data()),
                             static_cast<std::uint32_t>(joined.size()));
        acctoken::md5_end(state, digest);
        benchmark::DoNotOptimize(digest);
    }
}

// A full call of a lane engine over messages of run.range(0) bytes, in
// messages per second. The engine works the rows in place, so they are
// put back before each call (a copy of 8 KiB, which is timed too).
void lanes(benchmark::State& run, acctoken::Md5Lanes engine) {
    if (!acctoken::md5_use_lanes(engine)) {
        run.SkipWithError("this build or CPU has no such engine");
        return;
    }
    static acctoken::LaneMessages messages;
    static acctoken::LaneMessages pristine;
    pristine.count = acctoken::lanes_per_call(engine);
    const auto bytes = message(static_cast<std::size_t>(run.range(0)));
    for (std::size_t m = 0; m < pristine.count; ++m) {
        pristine.lengths[m] = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(pristine.rows[m], bytes.data(), bytes.size());
    }
    unsigned char digests[acctoken::lane_messages_most][16];
    for (auto _ : run) {
        std::memcpy(&messages, &pristine, sizeof messages);
        acctoken::md5_digest_lanes(messages, digests);
        benchmark::DoNotOptimize(digests);
    }
    run.SetItemsProcessed(run.iterations() * static_cast<std::int64_t>(pristine.count));
}

BENCHMARK_CAPTURE(lanes, avx512, acctoken::Md5Lanes::avx512)
    ->Name("lanes/avx512")
    ->Arg(40)
    ->Arg(100);
BENCHMARK_CAPTURE(lanes, avx2, acctoken::Md5Lanes::avx2)->Name("lanes/avx2")->Arg(40)->Arg(100);

BENCHMARK(derive_token)->Name("token/derive_token");
BENCHMARK(md5_of_joined)->Name("token/md5_of_joined_text");

}  // namespace

BENCHMARK_MAIN();
