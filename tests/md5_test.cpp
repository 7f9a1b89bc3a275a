#include "digest/md5.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compress_param.h"
#include "vector_expected.h"

namespace acctoken {
namespace {

std::string hex(const unsigned char (&digest)[16]) {
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    }
    return text;
}

const unsigned char* bytes_of(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Absorbs message in pieces of the given sizes; the last piece takes the rest.
std::string digest_in_pieces(const std::string& message, const std::vector<std::uint32_t>& sizes) {
    Md5State state;
    md5_begin(state);
    std::size_t offset = 0;
    for (std::uint32_t size : sizes) {
        md5_absorb(state, bytes_of(message) + offset, size);
        offset += size;
    }
    md5_absorb(state, bytes_of(message) + offset,
               static_cast<std::uint32_t>(message.size() - offset));
    unsigned char digest[16];
    md5_end(state, digest);
    return hex(digest);
}

std::string oracle(const std::string& message) {
    unsigned char digest[16];
    MD5(bytes_of(message), message.size(), digest);
    return hex(digest);
}

// Bytes that differ at every position, so that a misplaced byte shows.
std::string patterned(std::size_t length) {
    std::string message(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        message[i] = static_cast<char>(i * 131 + 7);
    }
    return message;
}

// Every digest test runs once with each compress.
class Md5 : public WithEachCompress {};
ACCTOKEN_INSTANTIATE_FOR_EACH_COMPRESS(Md5);

// The choice of compress, from the words that CPUID and XGETBV give: the
// vector one where it can run, on the vendor whose CPUs it was measured
// faster on, whatever the model.
TEST(Md5Compress, ChoiceFollowsTheVendorAndInstructions) {
    constexpr std::uint32_t osxsave = 1u << 27;
    constexpr std::uint32_t f_and_vl = 1u << 16 | 1u << 31;
    constexpr std::uint32_t skylake_sp = 0x50654;  // family 6, model 85, stepping 4
    constexpr std::uint32_t kvm_xeon = 0xa0671;    // family 6, model 167: a VM's template
    const struct {
        const char* what;
        CpuWords cpu;
        bool can_run;
        Md5Compress chosen;
    } rows[] = {
        {"Intel Skylake-SP, measured faster",
         {0x16, "GenuineIntel", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::avx512vl},
        {"Intel Xeon in a VM, synthetic model 167, measured faster",
         {0x1f, "GenuineIntel", kvm_xeon, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::avx512vl},
        {"Intel, a model no list would hold",
         {0x20, "GenuineIntel", 0xff0ff0, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::avx512vl},
        {"Intel, highest leaf exactly 7",
         {0x7, "GenuineIntel", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::avx512vl},
        {"Intel, no OSXSAVE",
         {0x16, "GenuineIntel", skylake_sp, 0, f_and_vl, 0xe7, 0},
         false,
         Md5Compress::portable},
        {"Intel, XCR0 without opmask and ZMM state",
         {0x16, "GenuineIntel", skylake_sp, osxsave, f_and_vl, 0x07, 0},
         false,
         Md5Compress::portable},
        {"Intel, XCR0 without the upper ZMM 16-31",
         {0x16, "GenuineIntel", skylake_sp, osxsave, f_and_vl, 0x67, 0},
         false,
         Md5Compress::portable},
        {"Intel, XCR0 without SSE state",
         {0x16, "GenuineIntel", skylake_sp, osxsave, f_and_vl, 0xe5, 0},
         false,
         Md5Compress::portable},
        {"Intel, AVX-512F without VL",
         {0x16, "GenuineIntel", skylake_sp, osxsave, 1u << 16, 0xe7, 0},
         false,
         Md5Compress::portable},
        {"Intel, VL without AVX-512F",
         {0x16, "GenuineIntel", skylake_sp, osxsave, 1u << 31, 0xe7, 0},
         false,
         Md5Compress::portable},
        {"Intel, no leaf 7",
         {0x6, "GenuineIntel", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         false,
         Md5Compress::portable},
        {"AMD Zen 5 (family 1Ah, model 2): measured slower",
         {0x10, "AuthenticAMD", 0xb00f21, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::portable},
        {"AMD Zen 4 (family 19h): AMD's vector units, not measured faster",
         {0x10, "AuthenticAMD", 0xa10f11, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::portable},
        {"AMD with Skylake-SP's signature",
         {0x16, "AuthenticAMD", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::portable},
        {"another vendor, not measured",
         {0x16, "HygonGenuine", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::portable},
        {"a vendor one byte off Intel's, its last",
         {0x16, "GenuineIntem", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::portable},
        {"a vendor one byte off Intel's, its first",
         {0x16, "XenuineIntel", skylake_sp, osxsave, f_and_vl, 0xe7, 0},
         true,
         Md5Compress::portable},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(can_run_avx512vl(row.cpu), row.can_run) << row.what;
        EXPECT_EQ(choose_compress(row.cpu), row.chosen) << row.what;
    }
}

// The compiler's own reading of this CPU, apart from the digest's CPUID:
// what can run (features and the state the OS saves), and its vendor.
struct CpuSeen {
    bool can_run_vector;
    bool intel;
};

CpuSeen cpu_seen() {
#if defined(__x86_64__)
    return {__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"),
            __builtin_cpu_is("intel") != 0};
#else
    return {false, false};
#endif
}

// The default in a fresh process (ctest runs each test in one): the vector
// compress exactly on the Intel CPUs that can run it.
TEST(Md5Compress, DefaultIsTheFasterOneForThisCpu) {
    const CpuSeen cpu = cpu_seen();
    const bool expected = ACCTOKEN_TEST_HAS_VECTOR && cpu.can_run_vector && cpu.intel;
    EXPECT_EQ(md5_compress_in_use(), expected ? Md5Compress::avx512vl : Md5Compress::portable)
        << "can run it: " << cpu.can_run_vector << ", Intel: " << cpu.intel;
    std::printf("compress in use: %s\n", name_of(md5_compress_in_use()));
}

// A compress that this build and CPU can run must be the one that runs when
// asked for, so that its tests neither skip nor quietly run the other one.
TEST(Md5Compress, EachCompressRunsWhereItCan) {
    const bool can_run_vector = ACCTOKEN_TEST_HAS_VECTOR && cpu_seen().can_run_vector;
    EXPECT_EQ(md5_use_compress(Md5Compress::avx512vl), can_run_vector);
    EXPECT_EQ(md5_compress_in_use(),
              can_run_vector ? Md5Compress::avx512vl : Md5Compress::portable);
    EXPECT_TRUE(md5_use_compress(Md5Compress::portable));
    EXPECT_EQ(md5_compress_in_use(), Md5Compress::portable);
    if (can_run_vector) {
        EXPECT_TRUE(md5_use_compress(Md5Compress::avx512vl));
        EXPECT_EQ(md5_compress_in_use(), Md5Compress::avx512vl);
    }
}

// The compress in use is the one that runs, as its own code names itself:
// the other would give the same digests.
TEST_P(Md5, TheCompressInUseIsTheOneThatRuns) {
    Md5State state;
    md5_begin(state);
    const std::string block = patterned(128);
    EXPECT_EQ(md5_compress(state, bytes_of(block), 2), GetParam());
}

TEST_P(Md5, Rfc1321TestSuite) {
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& vector : vectors) {
        EXPECT_EQ(digest_in_pieces(vector.message, {}), vector.digest)
            << '"' << vector.message << '"';
    }
}

// Every split must give the one-shot digest; the lengths sit on both sides of
// the padding (55/56) and block (64) boundaries, and the pieces include empty
// ones and ones that complete a partly filled block.
TEST_P(Md5, PiecesGiveTheOneShotDigest) {
    const struct {
        std::size_t length;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {0, {0, 0}},
        {55, {}},
        {55, {54, 0}},
        {56, {}},
        {56, {1, 55}},
        {63, {}},
        {63, {62}},
        {64, {}},
        {64, {10, 54}},
        {64, {0, 64, 0}},
        {65, {}},
        {65, {64}},
        {65, {1, 63}},
        {119, {}},
        {119, {10, 54, 3}},
        {120, {}},
        {120, {63, 1, 0, 56}},
        {128, {10, 60}},
        {200, {10, 150, 5}},
        {1000, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233}},
        {1024, {512}},
    };
    for (const auto& c : cases) {
        const std::string message = patterned(c.length);
        std::string splits;
        for (auto size : c.sizes) {
            splits += std::to_string(size) + ' ';
        }
        EXPECT_EQ(digest_in_pieces(message, c.sizes), oracle(message))
            << "length " << c.length << ", pieces " << splits;
    }
}

TEST_P(Md5, MatchesOpenSslOnRandomMessagesInRandomPieces) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 500; ++round) {
        std::string message(std::uniform_int_distribution<std::size_t>(0, 3000)(random), '\0');
        for (char& byte : message) {
            byte = static_cast<char>(random());
        }
        std::vector<std::uint32_t> sizes;
        for (std::size_t left = message.size(); left > 0;) {
            auto size = std::uniform_int_distribution<std::uint32_t>(
                0, static_cast<std::uint32_t>(std::min<std::size_t>(left, 200)))(random);
            sizes.push_back(size);
            left -= size;
        }
        ASSERT_EQ(digest_in_pieces(message, sizes), oracle(message))
            << "length " << message.size() << ", round " << round;
    }
}

// A whole block absorbed on a block boundary is compressed where it lies.
TEST_P(Md5, WholeBlockIsNotCopiedIntoPending) {
    const std::string message = patterned(64);
    Md5State state;
    md5_begin(state);
    std::memset(state.pending, 0xa5, sizeof state.pending);
    md5_absorb(state, bytes_of(message), 64);
    for (unsigned char byte : state.pending) {
        ASSERT_EQ(byte, 0xa5);
    }
    EXPECT_EQ(state.count_low, 64u);
}

// Starting both implementations from the same large byte count checks the
// carry into count_high and the 64-bit length block without hashing 4 GiB.
TEST_P(Md5, ByteCountCarriesPast32Bits) {
    const struct {
        std::uint32_t count_high;
        std::uint32_t count_low;
        std::uint32_t length;
    } cases[] = {
        {0, 0xffffffc0, 64},           // wraps exactly to zero
        {0, 0xffffffc0, 100},          // wraps and leaves a partial block
        {6, 0xffffff80, 200},          // carries into a count_high already set
        {0x1fffffff, 0xffffffc0, 64},  // the bit count wraps modulo 2^64
        {0x20000000, 0, 10},           // count_high's top bits fall out of the bit count
        {0, 0x20000000, 64},           // count_low's bit 29 moves into the high word
        {5, 0xe0000000, 10},           // count_low's top three bits join count_high's
    };
    const std::string message = patterned(200);
    for (const auto& c : cases) {
        Md5State state;
        md5_begin(state);
        state.count_high = c.count_high;
        state.count_low = c.count_low;
        md5_absorb(state, bytes_of(message), c.length);
        const std::uint64_t count = (std::uint64_t{c.count_high} << 32 | c.count_low) + c.length;
        EXPECT_EQ(state.count_low, static_cast<std::uint32_t>(count));
        EXPECT_EQ(state.count_high, static_cast<std::uint32_t>(count >> 32));
        unsigned char digest[16];
        md5_end(state, digest);

        MD5_CTX context;
        MD5_Init(&context);
        const std::uint64_t bits = (std::uint64_t{c.count_high} << 32 | c.count_low) * 8;
        context.Nl = static_cast<MD5_LONG>(bits);
        context.Nh = static_cast<MD5_LONG>(bits >> 32);
        MD5_Update(&context, message.data(), c.length);
        unsigned char expected[16];
        MD5_Final(expected, &context);
        EXPECT_EQ(hex(digest), hex(expected)) << "count_high " << c.count_high;
    }
}

}  // namespace
}  // namespace acctoken
