#include "cpu/cpu.h"

#if ACCTOKEN_VECTOR
#include "cpu/cpuid.h"
#endif

namespace acctoken {

// Without the vector code, nothing chooses by the CPU: its words stay zero.
CpuWords read_cpu_words() {
#if ACCTOKEN_VECTOR
    HardwareCpu cpu;
    return read_cpu_words_from(cpu);
#else
    struct NoCpu {
        void cpuid(std::uint32_t, std::uint32_t, std::uint32_t (&registers)[4]) {
            for (std::uint32_t& word : registers) {
                word = 0;
            }
        }
        std::uint64_t xgetbv() { return 0; }
    } cpu;
    return read_cpu_words_from(cpu);
#endif
}

}  // namespace acctoken
