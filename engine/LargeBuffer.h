#pragma once
// Sizing of frame-sized buffers. The first touch of fresh memory costs a page fault per 4 KiB;
// a 24 MP frame is 24,000 of them. Asking for transparent huge pages cuts that by 512 when the
// buffer has to grow; a buffer reused from the previous frame is simply resized.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace qm {

template <class T>
void ResizeLarge(std::vector<T>& v, std::size_t n) {
    constexpr std::size_t kHugeWorthwhile = std::size_t{8} << 20;  // below this the saving is noise
    if (n > v.capacity() && n * sizeof(T) >= kHugeWorthwhile) {
        std::vector<T>().swap(v);
        v.reserve(n);
        const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
        const std::uintptr_t page = 4096;
        const std::uintptr_t start = (begin + page - 1) & ~(page - 1);
        const std::uintptr_t end = (begin + n * sizeof(T)) & ~(page - 1);
        // Advice only: where the kernel declines, nothing changes but the speed.
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    v.resize(n);
}

}  // namespace qm
