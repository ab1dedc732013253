// What the turn to read counts in a block of the log, written once over the
// scan primitives: its LFs.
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
