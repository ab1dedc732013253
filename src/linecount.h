// Counting a block's LFs, written once over the scan primitives. Included
// once for each kernel, inside a namespace that names its primitives
// `Simd`, and for AVX2 inside a target region of its own, as codes/drive.h
// is: so no code built for one kernel stands in for another's.

inline std::size_t countLineEnds(const char* p, std::size_t n) {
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
