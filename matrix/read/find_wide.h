// find.h for the paths whose steps convert 16 windows at a time (AVX-512),
// included as find.h is: inside the path's anonymous namespace and target
// region.
//
// A step of 16 windows reaches past the last of a fused matrix's places,
// whose windows find.h takes only below the count of elements; GCC 12 warns
// of the places past the array, which are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
#include "matrix/read/find.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
