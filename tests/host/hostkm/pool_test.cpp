/*
 * pool_test.cpp - pool and contiguous memory: fills, leaks, bad frees, failure injection.
 */
#include <hostkm/test.h>

namespace
{

using namespace hostkm;

// Exercises the simulated pool and contiguous memory from both sides: what a correct caller gets,
// and what is reported when a block is leaked or freed wrongly. Allocations are counted in order
// and by tag, and the tests use those counts to predict leak numbers and to place injected
// failures. Misuse tests create a ViolationRecorder just before the bad call and then search it
// for a fragment of the message.
constexpr ULONG kTag = MakeTag("Test");

class PoolTest : public test::KernelTest
{
};

TEST_F(PoolTest, NewBlocksAreFilledWithGarbage)
{
    auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 64, kTag));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
    {
        // The fatal form of the check stops at the first wrong byte instead of reporting up to 64
        // failures.
        ASSERT_EQ(block[i], kNewBlockFill) << "byte " << i;
    }
    EXPECT_EQ(OutstandingBlockCount(kTag), 1u);
    ExFreePoolWithTag(block, kTag);
    EXPECT_EQ(OutstandingBlockCount(kTag), 0u);
}

TEST_F(PoolTest, ALeakIsReportedWithItsTagSizeAndAllocationNumber)
{
    // This block takes allocation number 1 and is freed at once, so the leak below is number 2:
    // numbers count allocations made, not blocks still live.
    ExFreePool(ExAllocatePoolWithTag(NonPagedPool, 8, MakeTag("Othr")));
    void* leaked = ExAllocatePoolWithTag(NonPagedPool, 24, MakeTag("Wdm "));
    ASSERT_NE(leaked, nullptr);

    test::ViolationRecorder recorder;
    EXPECT_EQ(CheckEndOfTest(), 1u) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Leak, "24 bytes of pool, tag 'Wdm ', allocation #2"))
        << recorder.Summary();
    ExFreePool(leaked);
}

TEST_F(PoolTest, BadFreesAreReported)
{
    struct Case
    {
        const char* what;
        std::function<void()> free;
        const char* message;
    };
    // The freed block must still be recognised after another allocation of the same size. If its
    // address were handed out again at once, the double free would hit the live block instead.
    PUCHAR block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 32, kTag));
    ExFreePoolWithTag(block, kTag);
    PUCHAR live = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 32, kTag));
    int onStack = 0;
    // The order matters: the wrong-tag free really releases the live block, so it comes after the
    // row that needs a pointer into a block still allocated.
    Case cases[] = {
        {"double free", [block] { ExFreePool(block); }, "double free of"},
        {"inside a block", [live] { ExFreePool(live + 4); }, "points inside the block"},
        {"not a block", [&onStack] { ExFreePool(&onStack); }, "not an allocated block"},
        {"wrong tag", [live] { ExFreePoolWithTag(live, MakeTag("Nope")); }, "with tag 'Nope'"},
    };
    for (const Case& c : cases)
    {
        // A new recorder for each row keeps an earlier row's message from satisfying a later
        // check.
        test::ViolationRecorder recorder;
        c.free();
        EXPECT_TRUE(recorder.Saw(ViolationKind::Memory, c.message))
            << c.what << ": " << recorder.Summary();
    }
    EXPECT_EQ(OutstandingBlockCount(kTag), 0u); // the wrong-tag free still freed it
}

TEST_F(PoolTest, TheNthAllocationFailsOnDemand)
{
    for (uint64_t n = 1; n <= 4; ++n)
    {
        // Counting starts anew with each call. In the round with n = 2 the second allocation of
        // that round fails, although it is the seventh of the test.
        FailNthAllocation(n);
        std::vector<void*> blocks;
        for (uint64_t i = 1; i <= 5; ++i)
        {
            void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
            EXPECT_EQ(block == nullptr, i == n) << "allocation " << i << " with n = " << n;
            if (block)
            {
                blocks.push_back(block);
            }
        }
        for (void* block : blocks)
        {
            ExFreePoolWithTag(block, kTag);
        }
    }
    EXPECT_EQ(InjectedFailureCount(), 4u);
    // Failed attempts count too: 4 rounds of 5 allocations make 20, of which 4 were injected
    // failures.
    EXPECT_EQ(AllocationCount(), 20u);
}

TEST_F(PoolTest, AllocationsFailByTagAfterSkippingSome)
{
    // Skips one allocation with this tag and fails the next two, giving success, failure, failure,
    // success, success. The allocations with the other tag in between neither fail nor use up the
    // count.
    FailAllocationsWithTag(MakeTag("Fail"), 1, 2);
    std::vector<bool> failed;
    for (int i = 0; i < 5; ++i)
    {
        void* other = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
        void* tagged = ExAllocatePoolWithTag(NonPagedPool, 4, MakeTag("Fail"));
        EXPECT_NE(other, nullptr);
        failed.push_back(tagged == nullptr);
        ExFreePool(other);
        if (tagged)
        {
            ExFreePool(tagged);
        }
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false, false}));
}

TEST_F(PoolTest, ContiguousMemoryHonoursTheHighestAcceptableAddress)
{
    PHYSICAL_ADDRESS zero{}, below4G{}, below1G{};
    below4G.QuadPart = 0xFFFFFFFFLL;
    below1G.QuadPart = 0x3FFFFFFFLL;
    // The last byte, base + size - 1, decides. 0xFFFFE000 with 8192 bytes ends at 0xFFFFFFFF and
    // fits, while 8193 bytes reach 0x100000000. In the last row 0x3FFFF000 with 8192 bytes ends at
    // 0x40000FFF, above the 1 GB limit.
    struct Case
    {
        ULONGLONG base;
        SIZE_T size;
        PHYSICAL_ADDRESS highest;
        bool succeeds;
    } cases[] = {
        {0x10000000, 8640, below4G, true},
        {0xFFFFE000, 8192, below4G, true},   // ends exactly at 4 GB - 1
        {0xFFFFE000, 8193, below4G, false},  // one byte beyond
        {0x100000000, 4096, below4G, false}, // all simulated memory above 4 GB
        {0x3FFFF000, 8192, below1G, false},
    };
    for (const Case& c : cases)
    {
        SetContiguousMemoryBase(c.base);
        // Zero as the lowest address and as the boundary sets no further condition, so only the
        // highest address can make a row fail.
        PVOID block =
            MmAllocateContiguousMemorySpecifyCache(c.size, zero, c.highest, zero, MmCached);
        EXPECT_EQ(block != nullptr, c.succeeds) << std::hex << "base " << c.base << " size "
                                                << c.size << " highest " << c.highest.QuadPart;
        if (block)
        {
            // An address inside the block is translated, to show that the offset carries over and
            // not just the block's start.
            PHYSICAL_ADDRESS physical = MmGetPhysicalAddress(static_cast<PUCHAR>(block) + 100);
            EXPECT_EQ(static_cast<ULONGLONG>(physical.QuadPart), c.base + 100);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % PAGE_SIZE, 0u);
            MmFreeContiguousMemory(block);
        }
    }
}

TEST_F(PoolTest, RequestsLargerThanAnyFreeBlockFail)
{
    PHYSICAL_ADDRESS highest;
    // All bits set puts the address limit out of the way, so the request below fails for its size.
    highest.QuadPart = -1;
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, kLargestBlock + 1, kTag), nullptr);
    EXPECT_EQ(MmAllocateContiguousMemory(0xFFFFFFFFu, highest), nullptr);
    void* largest = ExAllocatePoolWithTag(NonPagedPool, kLargestBlock, kTag);
    EXPECT_NE(largest, nullptr);
    ExFreePoolWithTag(largest, kTag);
    // The two refused requests count as well, and pool and contiguous allocations share the one
    // counter.
    EXPECT_EQ(AllocationCount(), 3u);
}

TEST_F(PoolTest, ContiguousAndPoolBlocksAreNotInterchangeable)
{
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFFLL;
    PVOID contiguous = MmAllocateContiguousMemory(4096, highest);
    ASSERT_NE(contiguous, nullptr);
    test::ViolationRecorder recorder;
    ExFreePool(contiguous);
    // The two fragments check that the report names both the call that was used and the kind of
    // memory it was given.
    EXPECT_TRUE(recorder.Saw(ViolationKind::Memory, "ExFreePool of")) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Memory, "contiguous memory")) << recorder.Summary();
}

TEST_F(PoolTest, FreeingMemoryThatHoldsAHeldSpinLockIsReported)
{
    auto* lock =
        static_cast<PKSPIN_LOCK>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KSPIN_LOCK), kTag));
    KeInitializeSpinLock(lock);
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    test::ViolationRecorder recorder;
    ExFreePoolWithTag(lock, kTag);
    // Only the IRQL is restored. KeReleaseSpinLock would write to the lock, whose memory has just
    // been freed.
    KeLowerIrql(irql);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Memory, "spin lock")) << recorder.Summary();
}

} // namespace
