// Helpers for the tests of the code sets and their driver.
#pragma once

#include <string_view>
#include <vector>

#include "codes/translator.h"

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
