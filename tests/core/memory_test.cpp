#include "vyn/core/memory.h"

#include <gtest/gtest.h>

namespace {

// Allocates n bytes; true when the cap refused them.
bool refused(std::size_t n) {
    try {
        freemem(allocmem(n));
        return false;
    } catch (const VynOutOfMemory&) {
        return true;
    }
}

TEST(MemoryCap, RefusesPastTheCapAndLeavesRoomToRecover) {
    VynMemoryCap cap(64 * 1024);
    void* held = allocmem(60 * 1024);
    // Refused while the use is still below the cap: the room opens all the same.
    EXPECT_TRUE(refused(16 * 1024));
    // Small allocations below the cap do not end the room the catch block needs.
    void* small = allocmem(64);
    EXPECT_FALSE(refused(6 * 1024));
    freemem(small);
    // Beyond the cap and the room: refused.
    EXPECT_TRUE(refused(64 * 1024));
    // Once the data is freed the cap is strict again.
    freemem(held);
    EXPECT_FALSE(refused(32));
    EXPECT_TRUE(refused(70 * 1024));
}

} // namespace
