// What the turn to read looks for in a block of the log, written once over
// the scan primitives: its LFs, and where a nick change may stand.
// kernels.cpp includes it with codes/drive.h, once for each kernel, in that
// kernel's namespace.

KORVANE_KERNEL_CODE inline std::size_t countLineEnds(const char* p, std::size_t n) {
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + Simd::kLanes <= n; i += Simd::kLanes) {
        count += Simd::popcount(Simd::bits(Simd::eq(Simd::load(p + i), Simd::splat('\n'))));
    }
    for (; i < n; ++i) {
        count += p[i] == '\n';
    }
    return count;
}

// The first place in a block where a nick change may be told that the turn
// to read must look at closer: the " kn" of " is now known as ", or a CR
// with text after it, which the text drops, so that the phrase may stand
// around it. The CRs before a line end ("\r\n", "\r\r\n") are no such
// place; a CR at the very end counts, as what follows it is not seen. n if
// none.
KORVANE_KERNEL_CODE inline std::size_t findNickChangeHint(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + Simd::kLanes + 2 <= n; i += Simd::kLanes) {
        const Simd::Vec here = Simd::load(p + i);
        const Simd::Vec next = Simd::load(p + i + 1);
        const std::uint64_t loneCr = Simd::bits(Simd::eq(here, Simd::splat('\r'))) &
                                     ~Simd::bits(Simd::either(Simd::eq(next, Simd::splat('\n')),
                                                              Simd::eq(next, Simd::splat('\r'))));
        const std::uint64_t phrase = Simd::bits(Simd::eq(here, Simd::splat(' '))) &
                                     Simd::bits(Simd::eq(next, Simd::splat('k'))) &
                                     Simd::bits(Simd::eq(Simd::load(p + i + 2), Simd::splat('n')));
        if ((loneCr | phrase) != 0) {
            return i + static_cast<std::size_t>(__builtin_ctzll(loneCr | phrase));
        }
    }
    for (; i < n; ++i) {
        if (p[i] == '\r' && (i + 1 == n || (p[i + 1] != '\n' && p[i + 1] != '\r'))) {
            return i;
        }
        if (p[i] == ' ' && i + 2 < n && p[i + 1] == 'k' && p[i + 2] == 'n') {
            return i;
        }
    }
    return n;
}
