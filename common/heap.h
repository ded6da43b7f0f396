// Memory from the C heap, given back by its owner on every path.  Large
// voxel buffers are obtained with malloc, so that a failure is a null
// pointer to report, not an exception.
#ifndef QUORRAL_HEAP_H
#define QUORRAL_HEAP_H

#include <cstdint>
#include <cstdlib>
#include <memory>

struct freer {
    void operator()(void *p) const { free(p); }
};
using heapblock = std::unique_ptr<void, freer>;
template <typename T> using heaparray = std::unique_ptr<T[], freer>;

// n elements of T, uninitialised; null when they cannot be had.
template <typename T> heaparray<T> newarray(int64_t n)
{
    return heaparray<T>(n < 1 ? nullptr : (T *)malloc((size_t)n * sizeof(T)));
}

#endif
