#include "cpu/clear_registers.h"

#include <atomic>

#include "cpu/cpu.h"

namespace acctoken {
namespace {

// The registers the OS saves for this process, from XCR0 and the features.
enum class RegisterFile : unsigned char { unknown, xmm, ymm, zmm };

// Every thread that asks gets the same answer, so relaxed order is enough.
std::atomic<RegisterFile> register_file{RegisterFile::unknown};

RegisterFile register_file_of(const CpuWords& cpu) {
    const bool ymm = has_all(cpu.leaf1_ecx, cpu_bit::osxsave | cpu_bit::avx) &&
                     has_all(cpu.xcr0, cpu_bit::ymm_state);
    const bool zmm = ymm && cpu.max_leaf >= 7 && has_all(cpu.xcr0, cpu_bit::zmm_state) &&
                     has_all(cpu.leaf7_ebx, cpu_bit::avx512f);
    return zmm ? RegisterFile::zmm : ymm ? RegisterFile::ymm : RegisterFile::xmm;
}

}  // namespace

void clear_registers() {
    RegisterFile file = register_file.load(std::memory_order_relaxed);
    if (file == RegisterFile::unknown) {
        file = register_file_of(read_cpu_words());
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
