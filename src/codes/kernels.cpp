// The driver built once for each kernel, and the one choice among them.
// Each kernel's copy of codes/drive.h lives in a namespace of its own, the
// AVX2 one inside a target region, as the AVX2 primitives need: nothing of
// it is shared with the others, so no code built for AVX2 can stand in for
// theirs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "codes/classic.h"
#include "codes/iso2022.h"
#include "codes/mirc.h"
#include "codes/translator.h"
#include "simd/avx2.h"
#include "simd/portable.h"
#include "simd/sse2.h"

namespace korvane {

namespace {

// What each kernel offers: the step for each code set, without the repair
// and with it, the repair's own scan, the count of line ends, and the
// reading loop for the consumers of lines.
struct KernelEntries {
    StepFn<ClassicCodes> classic[2];
    StepFn<MircCodes> mirc[2];
    char* (*repair)(Utf8Repair& repair, const char* data, std::size_t size, char* out);
    std::size_t (*countLineEnds)(const char* data, std::size_t size);
    ReadLinesFn readLines;
    ReadHeadsFn readHeads;
    ScanStopsFn scanStops;
};

// A run uses the steps of one kernel, the best the processor has; the
// others run only when pinned, for tests and benchmarks. Their code is kept
// together, apart from the code that every run maps: the program's memory
// counts every page of code near one that runs (the kernel maps pages ahead
// of each fault), and a span of code that no run touches costs none.
#if defined(__ELF__)
#define KORVANE_RARE_KERNEL_CODE [[gnu::section("korvane_rare_kernels")]]
#else
#define KORVANE_RARE_KERNEL_CODE
#endif
#if defined(__SSE2__) && defined(__ELF__)
// The linker puts the section after the program's code, just before the
// little that runs at exit. Started on a boundary of what the kernel maps at
// once (64 KiB), it holds such a stretch whole, which no fault reaches.
asm(".pushsection korvane_rare_kernels,\"ax\",@progbits\n.balign 65536\n.popsection");
#endif

#if defined(__SSE2__)
#define KORVANE_KERNEL_CODE KORVANE_RARE_KERNEL_CODE
#else
#define KORVANE_KERNEL_CODE
#endif
namespace portable_kernel {
using Simd = simd::Portable;
#include "codes/linecount.h"
// After the count, which its table of entries holds.
#include "codes/drive.h"

// A log in ISO-2022-JP is rare and small: the portable kernel does, and no
// repair ever applies to it.
KORVANE_KERNEL_CODE Taken iso2022ClassicStep(DriveState<Iso2022Codes<ClassicCodes>>& state,
                                             std::string_view raw, std::size_t maxLines) {
    return step<Iso2022Codes<ClassicCodes>, false>(state, raw, maxLines);
}
KORVANE_KERNEL_CODE Taken iso2022MircStep(DriveState<Iso2022Codes<MircCodes>>& state,
                                          std::string_view raw, std::size_t maxLines) {
    return step<Iso2022Codes<MircCodes>, false>(state, raw, maxLines);
}
}  // namespace portable_kernel
#undef KORVANE_KERNEL_CODE

#if defined(__SSE2__)
#if defined(KORVANE_AVX2)
#define KORVANE_KERNEL_CODE KORVANE_RARE_KERNEL_CODE
#else
#define KORVANE_KERNEL_CODE
#endif
namespace sse2_kernel {
using Simd = simd::Sse2;
#include "codes/linecount.h"
// After the count, which its table of entries holds.
#include "codes/drive.h"
}  // namespace sse2_kernel
#undef KORVANE_KERNEL_CODE
#endif

#if defined(KORVANE_AVX2)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif
#define KORVANE_KERNEL_CODE
namespace avx2_kernel {
using Simd = simd::Avx2;
#include "codes/linecount.h"
// After the count, which its table of entries holds.
#include "codes/drive.h"
}  // namespace avx2_kernel
#undef KORVANE_KERNEL_CODE
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// A row for each Kernel, in its order. A kernel that is not built has the
// portable kernel's row, and kernelAvailable() says no to it.
constexpr KernelEntries kEntries[] = {
    portable_kernel::entries(),
#if defined(__SSE2__)
    sse2_kernel::entries(),
#else
    portable_kernel::entries(),
#endif
#if defined(KORVANE_AVX2)
    avx2_kernel::entries(),
#else
    portable_kernel::entries(),
#endif
};
static_assert(std::size(kEntries) == std::size(kKernels));

const KernelEntries& entriesOf(Kernel kernel) {
    assert(kernelAvailable(kernel));
    return kEntries[static_cast<std::size_t>(kernel)];
}

}  // namespace

bool kernelBuilt(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable:
            return true;
        case Kernel::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case Kernel::Avx2:
#if defined(KORVANE_AVX2)
            return true;
#else
            return false;
#endif
    }
    return false;
}

bool kernelAvailable(Kernel kernel) {
    if (!kernelBuilt(kernel)) {
        return false;
    }
#if defined(KORVANE_AVX2)
    if (kernel == Kernel::Avx2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }
#endif
    return true;
}

const char* kernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable:
            return "portable";
        case Kernel::Sse2:
            return "sse2";
        case Kernel::Avx2:
            return "avx2";
    }
    return "?";
}

Kernel kernelFor(const char* name) {
    if (name != nullptr) {
        for (Kernel kernel : kKernels) {
            if (std::strcmp(name, kernelName(kernel)) == 0 && kernelAvailable(kernel)) {
                return kernel;
            }
        }
    }
    for (Kernel kernel : {Kernel::Avx2, Kernel::Sse2}) {
        if (kernelAvailable(kernel)) {
            return kernel;
        }
    }
    return Kernel::Portable;
}

Kernel chosenKernel() {
    static const Kernel chosen = kernelFor(std::getenv("KORVANE_KERNEL"));
    return chosen;
}

template <>
StepFn<ClassicCodes> stepFor<ClassicCodes>(Kernel kernel, bool repairUtf8) {
    return entriesOf(kernel).classic[repairUtf8 ? 1 : 0];
}

template <>
StepFn<MircCodes> stepFor<MircCodes>(Kernel kernel, bool repairUtf8) {
    return entriesOf(kernel).mirc[repairUtf8 ? 1 : 0];
}

template <>
StepFn<Iso2022Codes<ClassicCodes>> stepFor<Iso2022Codes<ClassicCodes>>(Kernel, bool) {
    return &portable_kernel::iso2022ClassicStep;
}

template <>
StepFn<Iso2022Codes<MircCodes>> stepFor<Iso2022Codes<MircCodes>>(Kernel, bool) {
    return &portable_kernel::iso2022MircStep;
}

std::unique_ptr<Translator> makeTranslator(CodeSet codes, bool repairUtf8, TextWriter& page,
                                           Kernel kernel) {
    if (codes == CodeSet::Mirc) {
        return std::make_unique<Driver<MircCodes>>(page, repairUtf8, kernel);
    }
    return std::make_unique<Driver<ClassicCodes>>(page, repairUtf8, kernel);
}

char* Utf8Repair::repair(const char* data, std::size_t size, char* out) {
    static const auto scan = entriesOf(chosenKernel()).repair;
    return scan(*this, data, size, out);
}

std::size_t countLineEnds(std::string_view bytes) {
    static const auto count = entriesOf(chosenKernel()).countLineEnds;
    return count(bytes.data(), bytes.size());
}

ReadLinesFn readLinesFor(Kernel kernel) {
    return entriesOf(kernel).readLines;
}

ReadHeadsFn readHeadsFor(Kernel kernel) {
    return entriesOf(kernel).readHeads;
}

ScanStopsFn scanStopsFor(Kernel kernel) {
    return entriesOf(kernel).scanStops;
}

}  // namespace korvane
