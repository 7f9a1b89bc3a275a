#include "cpu/clear_registers.h"

#include <atomic>

#if defined(__x86_64__)
#include "cpu/cpuid.h"
#endif

namespace acctoken {
namespace {

// Every thread that asks gets the same answer, so relaxed order is enough.
std::atomic<RegisterFile> register_file{RegisterFile::unknown};

// Read here, whether the build has vector code or not: the C library uses
// the widest registers the CPU has either way.
RegisterFile register_file_of_this_cpu() {
#if defined(__x86_64__)
    HardwareCpu cpu;
    return register_file_of(read_cpu_words_from(cpu));
#else
    return RegisterFile::xmm;
#endif
}

}  // namespace

RegisterFile register_file_of(const CpuWords& cpu) {
    if (!has_all(cpu.leaf1_ecx, cpu_bit::osxsave | cpu_bit::avx) ||
        !has_all(cpu.xcr0, cpu_bit::ymm_state)) {
        return RegisterFile::xmm;
    }
    return has_all(cpu.leaf7_ebx, cpu_bit::avx512f) && has_all(cpu.xcr0, cpu_bit::zmm_state)
               ? RegisterFile::zmm
               : RegisterFile::ymm;
}

void clear_registers() {
    RegisterFile file = register_file.load(std::memory_order_relaxed);
    if (file == RegisterFile::unknown) {
        file = register_file_of_this_cpu();
        register_file.store(file, std::memory_order_relaxed);
    }
    clear_scratch_registers();
#if defined(__x86_64__)
    if (file == RegisterFile::zmm) {
        clear_zmm_registers();
    } else if (file == RegisterFile::ymm) {
        clear_ymm_registers();
    }
#endif
}

}  // namespace acctoken
