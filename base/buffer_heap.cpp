// Blocks where the system offers no large ones of the program's own (built
// by base/CMakeLists.txt on systems other than Linux and Windows, and under
// AddressSanitizer, which checks only the C library's blocks).
//
// Elsewhere (other POSIX systems, and under AddressSanitizer, which checks
// only the C library's blocks) every block is the C library's; its
// realloc moves large blocks by pages where the system can.
#include <cstddef>
#include <cstdint>

#include "base/block.h"
#include "base/buffer.h"

namespace matcalc {

// No block is large: every one is the C library's.
const std::size_t LARGE_BLOCK = SIZE_MAX;
const std::size_t LARGE_BLOCK_ALIGNMENT = 16;

namespace block {

void* new_large(std::size_t, bool) noexcept { return nullptr; }
bool resize_large(void*&, std::size_t) noexcept { return false; }
void release_large(void*) noexcept {}

}  // namespace block
}  // namespace matcalc
