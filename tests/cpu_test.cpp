// The words the CPU gives of itself, against what Linux says of it in
// /proc/cpuinfo; their decoding into family and model; and the vector
// level, chosen and forced.
#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include "cpu/clear_registers.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "simd_param.h"
#include "vector_expected.h"

namespace acctoken {
namespace {

// The first processor's fields of /proc/cpuinfo, by name.
struct CpuInfo {
    std::string vendor;
    std::set<std::string> flags;
    long family = -1;
    long model = -1;
    long stepping = -1;
};

CpuInfo read_cpuinfo() {
    std::ifstream file("/proc/cpuinfo");
    CpuInfo info;
    for (std::string line; std::getline(file, line) && !line.empty();) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(" \t") + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (name == "vendor_id") {
            info.vendor = value;
        } else if (name == "flags") {
            std::istringstream words(value);
            for (std::string flag; words >> flag;) {
                info.flags.insert(flag);
            }
        } else if (name == "cpu family") {
            info.family = std::stol(value);
        } else if (name == "model") {
            info.model = std::stol(value);
        } else if (name == "stepping") {
            info.stepping = std::stol(value);
        }
    }
    return info;
}

bool built_to_read_the_cpu() {
#if defined(__x86_64__)
    return ACCTOKEN_TEST_HAS_VECTOR;
#else
    return false;
#endif
}

// What the digest's CPUID reading says must be what the kernel says: the
// vendor, the signature, and each feature bit that a choice reads.
TEST(Cpu, WordsAgreeWithProcCpuinfo) {
    if (!built_to_read_the_cpu()) {
        GTEST_SKIP() << "this build reads no CPU words";
    }
    const CpuInfo info = read_cpuinfo();
    ASSERT_FALSE(info.vendor.empty()) << "no vendor_id in /proc/cpuinfo";
    const CpuWords cpu = read_cpu_words();
    EXPECT_EQ(std::string(cpu.vendor), info.vendor);
    EXPECT_EQ(cpu_family(cpu.signature), static_cast<std::uint32_t>(info.family));
    EXPECT_EQ(cpu_model(cpu.signature), static_cast<std::uint32_t>(info.model));
    EXPECT_EQ(cpu.signature & 0xf, static_cast<std::uint32_t>(info.stepping));
    const struct {
        const char* flag;
        std::uint32_t word;
        std::uint32_t bit;
    } features[] = {
        {"avx", cpu.leaf1_ecx, cpu_bit::avx},
        {"bmi1", cpu.leaf7_ebx, cpu_bit::bmi1},
        {"avx2", cpu.leaf7_ebx, cpu_bit::avx2},
        {"bmi2", cpu.leaf7_ebx, cpu_bit::bmi2},
        {"avx512f", cpu.leaf7_ebx, cpu_bit::avx512f},
        {"avx512bw", cpu.leaf7_ebx, cpu_bit::avx512bw},
        {"avx512vl", cpu.leaf7_ebx, cpu_bit::avx512vl},
        {"avx512vbmi", cpu.leaf7_ecx, cpu_bit::avx512vbmi},
        {"avx512_vbmi2", cpu.leaf7_ecx, cpu_bit::avx512vbmi2},
    };
    for (const auto& feature : features) {
        EXPECT_EQ(has_all(feature.word, feature.bit), info.flags.count(feature.flag) == 1)
            << feature.flag;
    }
    // The kernel lists AVX only where it saves the AVX state, and AVX-512
    // only where it saves the ZMM state.
    if (info.flags.count("avx") == 1) {
        EXPECT_TRUE(has_all(cpu.xcr0, cpu_bit::ymm_state));
    }
    if (info.flags.count("avx512f") == 1) {
        EXPECT_TRUE(has_all(cpu.xcr0, cpu_bit::zmm_state));
    }
}

// Family and model from the signature: the extended fields count for base
// families 6 and 15 alone.
TEST(Cpu, FamilyAndModelFollowTheSignature) {
    const struct {
        std::uint32_t signature;
        std::uint32_t family;
        std::uint32_t model;
    } rows[] = {
        {0xb00f21, 0x1a, 0x02},  // AMD Zen 5: extended family
        {0xa10f11, 0x19, 0x11},  // AMD Zen 4: extended family and model
        {0x806f8, 6, 0x8f},      // Intel Sapphire Rapids: extended model
        {0xa0671, 6, 0xa7},      // Intel, model 167
        {0x50654, 6, 0x55},      // Intel Skylake-SP
        {0x00f41, 0xf, 0x4},     // family 15, no extension
        {0x30f41, 0xf, 0x34},    // family 15: extended model counts
        {0x30541, 5, 0x4},       // family 5: extended model does not
        {0xf00541, 5, 0x4},      // nor extended family
    };
    for (const auto& row : rows) {
        EXPECT_EQ(cpu_family(row.signature), row.family) << std::hex << row.signature;
        EXPECT_EQ(cpu_model(row.signature), row.model) << std::hex << row.signature;
    }
}

// A CPU given by a table of its CPUID leaves (subleaf 0) and its XCR0, as
// read_cpu_words_from asks it: like real CPUs, a leaf above the highest
// gives the highest one's words, and XGETBV faults (here: fails the test)
// where the OS has not turned it on.
struct TableCpu {
    std::uint32_t max_leaf;
    std::uint32_t leaf1_ecx;
    std::uint32_t leaf7_ebx;
    std::uint32_t leaf7_ecx;
    std::uint64_t xcr0;
    std::set<std::uint32_t> asked{};

    void cpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t (&registers)[4]) {
        EXPECT_EQ(subleaf, 0u);
        asked.insert(leaf);
        // "GenuineIntel": ebx "Genu", edx "ineI", ecx "ntel".
        const std::uint32_t leaves[8][4] = {
            {max_leaf, 0x756e6547, 0x6c65746e, 0x49656e69},
            {0x50654, 0, leaf1_ecx, 0},
            {1, 2, 3, 4},
            {},
            {},
            {},
            {6, 6, 6, 6},
            {0, leaf7_ebx, leaf7_ecx, 0},
        };
        const std::uint32_t given = std::min({leaf, max_leaf, 7u});
        for (int i = 0; i < 4; ++i) {
            registers[i] = leaves[given][i];
        }
    }
    std::uint64_t xgetbv() {
        EXPECT_NE(leaf1_ecx & cpu_bit::osxsave, 0u) << "XGETBV where the OS has not turned it on";
        return xcr0;
    }
};

// What read_cpu_words asks of a CPU, and the words it keeps: leaf 7 where
// the highest leaf is 7 or more and never below, XGETBV only with OSXSAVE.
TEST(Cpu, WordsAreReadAsTheCpuAllows) {
    using namespace cpu_bit;
    constexpr std::uint32_t leaf7 = avx2 | bmi1 | bmi2 | avx512f;
    const struct {
        const char* what;
        TableCpu cpu;
        bool leaf7_read;
        std::uint64_t xcr0;
    } rows[] = {
        {"highest leaf 0x16", {0x16, osxsave | avx, leaf7, avx512vbmi, 0xe7}, true, 0xe7},
        {"highest leaf exactly 7", {7, osxsave | avx, leaf7, avx512vbmi, 0xe7}, true, 0xe7},
        {"highest leaf 6: leaf 7 is not there",
         {6, osxsave | avx, leaf7, avx512vbmi, 0xe7},
         false,
         0xe7},
        {"no OSXSAVE: no XGETBV", {0x16, avx, leaf7, avx512vbmi, 0xe7}, true, 0},
        {"highest leaf 0: only the vendor", {0, osxsave | avx, leaf7, avx512vbmi, 0xe7}, false, 0},
    };
    for (auto row : rows) {
        const CpuWords words = read_cpu_words_from(row.cpu);
        EXPECT_STREQ(words.vendor, "GenuineIntel") << row.what;
        EXPECT_EQ(words.max_leaf, row.cpu.max_leaf) << row.what;
        EXPECT_EQ(words.signature, row.cpu.max_leaf >= 1 ? 0x50654u : 0u) << row.what;
        EXPECT_EQ(words.leaf7_ebx, row.leaf7_read ? leaf7 : 0u) << row.what;
        EXPECT_EQ(words.leaf7_ecx, row.leaf7_read ? avx512vbmi : 0u) << row.what;
        EXPECT_EQ(words.xcr0, row.xcr0) << row.what;
        EXPECT_EQ(row.cpu.asked.count(7), row.leaf7_read ? 1u : 0u) << row.what;
        EXPECT_TRUE(row.cpu.asked.upper_bound(row.cpu.max_leaf) == row.cpu.asked.end())
            << row.what << ": a leaf above the highest was asked";
    }
}

// The registers that clear_registers clears, by the CPU's words.
TEST(Cpu, RegisterFileFollowsTheStateTheOsSaves) {
    using namespace cpu_bit;
    const struct {
        const char* what;
        CpuWords cpu;
        RegisterFile file;
    } rows[] = {
        {"AVX-512 with the ZMM state",
         {0x16, "", 0, osxsave | avx, avx512f, 0xe7, 0},
         RegisterFile::zmm},
        {"AVX-512 without the ZMM state",
         {0x16, "", 0, osxsave | avx, avx512f, 0x07, 0},
         RegisterFile::ymm},
        {"AVX, no AVX-512", {0x16, "", 0, osxsave | avx, avx2, 0xe7, 0}, RegisterFile::ymm},
        {"AVX without the YMM state",
         {0x16, "", 0, osxsave | avx, avx512f, 0x03, 0},
         RegisterFile::xmm},
        {"no OSXSAVE", {0x16, "", 0, avx, avx512f, 0, 0}, RegisterFile::xmm},
        {"no AVX", {0x16, "", 0, osxsave, avx512f, 0xe7, 0}, RegisterFile::xmm},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(register_file_of(row.cpu), row.file) << row.what;
    }
}

// The level in use by default is the one the CPU's words give; each level
// it can run can be forced, and none above it.
TEST(Cpu, EachLevelRunsWhereItCan) {
    const SimdLevel widest =
        built_to_read_the_cpu() ? simd_level(read_cpu_words()) : SimdLevel::none;
    EXPECT_EQ(simd_level_in_use(), widest);
    for (const SimdLevel level : {SimdLevel::avx512, SimdLevel::avx2, SimdLevel::none}) {
        const bool runs = static_cast<int>(level) <= static_cast<int>(widest);
        const SimdLevel before = simd_level_in_use();
        EXPECT_EQ(use_simd_level(level), runs) << name_of(level);
        EXPECT_EQ(simd_level_in_use(), runs ? level : before) << name_of(level);
    }
    std::printf("widest vector code this CPU runs: %s\n", name_of(widest));
}

}  // namespace
}  // namespace acctoken
