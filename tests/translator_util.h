// Helpers for the tests of the code sets and their driver.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "codes/translator.h"
#include "test_util.h"

namespace korvane::test {

// Every kernel that this machine has: each is tested.
inline std::vector<Kernel> kernels() {
    std::vector<Kernel> all;
    for (Kernel kernel : kKernels) {
        if (kernelAvailable(kernel)) {
            all.push_back(kernel);
        }
    }
    return all;
}

// Skips a case of a kernel that this processor lacks, with the reason. Under
// CI a kernel that the build holds must run, or the kernel the change
// builds goes out untested: the case fails there instead.
#define REQUIRE_KERNEL(kernel)                                                                \
    do {                                                                                      \
        const ::korvane::Kernel required = (kernel);                                          \
        if (!::korvane::kernelAvailable(required)) {                                          \
            if (::korvane::kernelBuilt(required) && ::korvane::test::underCi()) {             \
                FAIL() << "This processor cannot run the " << kernelName(required)            \
                       << " kernel that the build holds";                                     \
            }                                                                                 \
            GTEST_SKIP() << "The " << kernelName(required)                                    \
                         << (::korvane::kernelBuilt(required) ? " kernel needs a processor "  \
                                                                "that this one is not"        \
                                                              : " kernel is not built here"); \
        }                                                                                     \
    } while (false)

// Translates a piece of the log in as many steps as it takes, as the run
// does. Returns false once a Ctrl-Z has ended the log.
inline bool feed(Translator& translator, std::string_view piece) {
    while (!piece.empty()) {
        const Taken t = translator.translate(piece, SIZE_MAX);
        piece.remove_prefix(t.used);
        if (t.ended) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane::test
