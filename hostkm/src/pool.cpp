/*
 * pool.cpp - pool and contiguous memory, tracked block by block.
 *
 * Every block the kernel hands out (pool, contiguous memory, IRPs, device objects, I/O system
 * buffers) is a separate host allocation of exactly its size, so AddressSanitizer sees overruns.
 * New blocks are filled with garbage; freed blocks are filled with poison and held in a
 * quarantine for a while, which keeps their addresses from being reused so that a second free is
 * recognised, and lets a use after free read poison (under AddressSanitizer: fault). On a machine
 * of several processors the records are kept under the platform mutex.
 */
#include "internal.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HOSTKM_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HOSTKM_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
// Both arguments are still evaluated, so callers need no conditional code and the compiler does
// not warn about unused values.
#define HOSTKM_POISON(address, size) ((void)(address), (void)(size))
#define HOSTKM_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace hostkm
{
namespace
{

// Whichever of the two limits is passed first makes Quarantine let go of its oldest blocks.
constexpr size_t kQuarantineBytes = 64u << 20;
constexpr size_t kQuarantineBlocks = 8192;
constexpr size_t kLeaksListed = 20;
constexpr ULONGLONG kDefaultContiguousBase = 0x10000000; // 256 MB

// A rule for one tag: skip matching allocations pass, then count of them fail. A spent rule stays
// in the list with both numbers at zero and is passed over.
struct TagFailure
{
    ULONG tag;
    ULONG skip;
    ULONG count;
};

// Ordered by address, because FindBlock needs the nearest block at or below a pointer; a hash
// table could not answer that.
std::map<uintptr_t, BlockInfo> g_live;
std::deque<BlockInfo> g_quarantine;
std::unordered_map<uintptr_t, BlockInfo> g_freed; // the quarantine, by address
size_t g_quarantineBytes;
// Number of the latest allocation attempt. The first one is 1, which leaves 0 free to mean "none
// armed" in g_failAtSerial.
uint64_t g_serial;
uint64_t g_failAtSerial;
uint64_t g_injectedFailures;
std::vector<TagFailure> g_tagFailures;
// Next simulated physical address to hand out. It moves past each contiguous block and is not
// moved back when one is freed, so ranges are not reused until the base is set again or the pool
// is reset.
ULONGLONG g_nextPhysical = kDefaultContiguousBase;

const char* KindName(BlockKind kind)
{
    switch (kind)
    {
    case BlockKind::Pool:
        return "pool";
    case BlockKind::Contiguous:
        return "contiguous memory";
    case BlockKind::Irp:
        return "an IRP";
    case BlockKind::Device:
        return "a device object";
    case BlockKind::SystemBuffer:
        return "an I/O system buffer";
    }
    return "memory";
}

// The low bit marks the paged types; NonPagedPoolNx is ruled out by name, whatever its value.
bool IsPagedPool(POOL_TYPE poolType)
{
    return (poolType & 1) != 0 && poolType != NonPagedPoolNx;
}

// The serial number is tested first and disarms itself, leaving the tag rules uncounted for that
// allocation. Among the tag rules the first one with anything left decides, so rules for one tag
// run one after another: two rules of skip 1, count 1 give pass, fail, pass, fail.
bool InjectFailure(uint64_t serial, ULONG tag)
{
    if (serial == g_failAtSerial)
    {
        g_failAtSerial = 0;
        return true;
    }
    for (TagFailure& failure : g_tagFailures)
    {
        if (failure.tag != tag)
        {
            continue;
        }
        if (failure.skip > 0)
        {
            --failure.skip;
            return false;
        }
        if (failure.count > 0)
        {
            --failure.count;
            return true;
        }
    }
    return false;
}

// Undoes the marking made by Quarantine before the host's allocator gets the memory back. The
// minimum of one byte matches what Allocate takes for a block of size zero.
void ReleaseMemory(const BlockInfo& block)
{
    HOSTKM_UNPOISON(block.address, std::max<SIZE_T>(block.size, 1));
    std::free(block.address);
}

// Expects a block already taken out of g_live. The fill has to come before the poisoning, since
// under AddressSanitizer writing to a poisoned range is itself an error.
void Quarantine(const BlockInfo& block)
{
    memset(block.address, kFreedBlockFill, block.size);
    HOSTKM_POISON(block.address, std::max<SIZE_T>(block.size, 1));
    g_quarantine.push_back(block);
    g_freed[reinterpret_cast<uintptr_t>(block.address)] = block;
    g_quarantineBytes += block.size;
    // With 60 MiB held, freeing 10 MiB more gives 70, so the oldest blocks leave until 64 or less
    // remain. A single block above the limit would push out everything, itself included, and the
    // loop ends on an empty queue.
    while (g_quarantine.size() > kQuarantineBlocks || g_quarantineBytes > kQuarantineBytes)
    {
        // This is a reference into the deque, so pop_front has to come after its last use.
        const BlockInfo& oldest = g_quarantine.front();
        g_freed.erase(reinterpret_cast<uintptr_t>(oldest.address));
        g_quarantineBytes -= oldest.size;
        ReleaseMemory(oldest);
        g_quarantine.pop_front();
    }
}

std::string Describe(const BlockInfo& block)
{
    char text[160];
    snprintf(text, sizeof(text), "%p (%zu bytes of %s, tag '%s', allocation #%llu)", block.address,
             static_cast<size_t>(block.size), KindName(block.kind), TagText(block.tag).c_str(),
             static_cast<unsigned long long>(block.serial));
    return text;
}

} // namespace

// The lowest byte comes first, as a tag lies in little-endian memory: 0x656E6F4E gives "None".
// Unprintable bytes become dots, so the text has four characters whatever the tag.
std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '.';
    }
    return text;
}

// Returns copies, so the list stays usable after the guard is gone, even if blocks are freed
// meanwhile. The map runs by address; sorting by serial restores the order of allocation.
std::vector<BlockInfo> OutstandingBlocks()
{
    detail::PlatformGuard guard;
    std::vector<BlockInfo> blocks;
    for (const auto& entry : g_live)
    {
        blocks.push_back(entry.second);
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const BlockInfo& a, const BlockInfo& b) { return a.serial < b.serial; });
    return blocks;
}

size_t OutstandingBlockCount(ULONG tag)
{
    detail::PlatformGuard guard;
    return static_cast<size_t>(
        std::count_if(g_live.begin(), g_live.end(),
                      [tag](const auto& entry) { return entry.second.tag == tag; }));
}

// Counts attempts, including those that failed, because Allocate takes a serial before it decides
// anything.
uint64_t AllocationCount()
{
    detail::PlatformGuard guard;
    return g_serial;
}

// Counts from now: after 10 attempts, n = 3 arms serial 13 and n = 1 hits the very next one. Zero
// disarms, and a new call replaces the earlier setting.
void FailNthAllocation(uint64_t n)
{
    detail::PlatformGuard guard;
    g_failAtSerial = n == 0 ? 0 : g_serial + n;
}

void FailAllocationsWithTag(ULONG tag, ULONG skip, ULONG count)
{
    detail::PlatformGuard guard;
    g_tagFailures.push_back(TagFailure{tag, skip, count});
}

void ClearAllocationFailures()
{
    detail::PlatformGuard guard;
    g_failAtSerial = 0;
    g_tagFailures.clear();
}

uint64_t InjectedFailureCount()
{
    detail::PlatformGuard guard;
    return g_injectedFailures;
}

// Rounds up to a page, which keeps g_nextPhysical aligned: with 4096-byte pages 0x10001 becomes
// 0x11000.
void SetContiguousMemoryBase(ULONGLONG physicalAddress)
{
    detail::PlatformGuard guard;
    g_nextPhysical = (physicalAddress + PAGE_SIZE - 1) & ~static_cast<ULONGLONG>(PAGE_SIZE - 1);
}

namespace detail
{

// Every attempt takes a serial, and injected failures are tried before the real reasons to fail,
// so the numbering does not depend on whether memory was available. The caller chooses
// physicalAddress; it is just recorded here for MmGetPhysicalAddress.
void* Allocate(BlockKind kind, POOL_TYPE poolType, SIZE_T size, ULONG tag,
               ULONGLONG physicalAddress, bool unavailable)
{
    PlatformGuard guard;
    uint64_t serial = ++g_serial;
    if (InjectFailure(serial, tag))
    {
        ++g_injectedFailures;
        return nullptr;
    }
    // The simulated machine has no free block larger than kLargestBlock: a bigger request fails,
    // as it would on Windows, instead of taking the host's memory.
    if (unavailable || size > kLargestBlock)
    {
        return nullptr;
    }
    void* address = nullptr;
    if (kind == BlockKind::Contiguous)
    {
        // At least one byte is requested, so a block of size zero still gets an address of its
        // own.
        if (posix_memalign(&address, PAGE_SIZE, std::max<SIZE_T>(size, 1)) != 0)
        {
            // posix_memalign need not leave the pointer null when it fails, and the check below
            // relies on null.
            address = nullptr;
        }
    }
    else
    {
        address = std::malloc(std::max<SIZE_T>(size, 1));
    }
    if (!address)
    {
        return nullptr;
    }
    memset(address, kNewBlockFill, size);
    g_live[reinterpret_cast<uintptr_t>(address)] =
        BlockInfo{address, size, tag, poolType, kind, serial, physicalAddress};
    return address;
}

// A null tag pointer means the routine carries no tag to compare. A wrong kind, tag or IRQL is
// reported and the block is freed all the same; an address that starts no live block is reported
// and nothing is released.
void Free(void* address, BlockKind kind, const char* routine, const ULONG* tag)
{
    PlatformGuard guard;
    if (!address)
    {
        Report(ViolationKind::Memory, "%s of a null pointer", routine);
        return;
    }
    auto it = g_live.find(reinterpret_cast<uintptr_t>(address));
    if (it == g_live.end())
    {
        auto freed = g_freed.find(reinterpret_cast<uintptr_t>(address));
        // This searches live blocks, so a pointer into the middle of a quarantined block ends up
        // in the last report, while its exact start counts as a double free.
        const BlockInfo* inside = FindBlock(address);
        if (freed != g_freed.end())
        {
            Report(ViolationKind::Memory, "%s: double free of %s", routine,
                   Describe(freed->second).c_str());
        }
        else if (inside)
        {
            Report(ViolationKind::Memory, "%s of %p, which points inside the block %s", routine,
                   address, Describe(*inside).c_str());
        }
        else
        {
            Report(ViolationKind::Memory, "%s of %p, which is not an allocated block", routine,
                   address);
        }
        return;
    }
    // A copy, because erasing the map entry below destroys the original while the block is still
    // needed.
    BlockInfo block = it->second;
    if (block.kind != kind)
    {
        Report(ViolationKind::Memory, "%s of %s", routine, Describe(block).c_str());
    }
    if (tag && *tag != block.tag)
    {
        Report(ViolationKind::Memory, "%s with tag '%s' of %s", routine, TagText(*tag).c_str(),
               Describe(block).c_str());
    }
    if (block.kind == BlockKind::Pool)
    {
        // The limit follows the pool type recorded at allocation, since the free routines are not
        // told it.
        RequireIrqlAtMost(IsPagedPool(block.poolType) ? APC_LEVEL : DISPATCH_LEVEL, routine);
    }
    g_live.erase(it);
    uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    // The range checks run while the contents are still intact; Quarantine overwrites them. The
    // end address is exclusive.
    CheckFreedRangeTimers(begin, begin + block.size);
    CheckFreedRangeDpcs(begin, begin + block.size);
    CheckFreedRangeSync(begin, begin + block.size);
    Quarantine(block);
}

// Steps back from the first block that starts above the address, leaving one candidate to test.
// For a block at 0x1000 of 0x20 bytes, 0x101F is inside and 0x1020 is not. The result points into
// g_live and is valid until that block is erased, so hold the platform guard while using it.
const BlockInfo* FindBlock(const void* address)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(address);
    auto it = g_live.upper_bound(value);
    if (it == g_live.begin())
    {
        return nullptr;
    }
    --it;
    return value < it->first + std::max<SIZE_T>(it->second.size, 1) ? &it->second : nullptr;
}

// Releases live blocks as well as quarantined ones, so no pointer from before may be used
// afterwards. Serials start again at 1, and with them the numbers shown in reports.
void ResetPool()
{
    for (const auto& entry : g_live)
    {
        ReleaseMemory(entry.second);
    }
    for (const BlockInfo& block : g_quarantine)
    {
        ReleaseMemory(block);
    }
    g_live.clear();
    g_quarantine.clear();
    g_freed.clear();
    g_quarantineBytes = 0;
    g_serial = 0;
    g_injectedFailures = 0;
    ClearAllocationFailures();
    g_nextPhysical = kDefaultContiguousBase;
}

// Lists the earliest leaks first and sums up the rest: 25 blocks give 20 lines and one saying 5
// more. The blocks stay live; ResetPool releases them.
void CheckPoolAtEnd()
{
    std::vector<BlockInfo> blocks = OutstandingBlocks();
    for (size_t i = 0; i < blocks.size() && i < kLeaksListed; ++i)
    {
        Report(ViolationKind::Leak, "not freed at the end of the test: %s",
               Describe(blocks[i]).c_str());
    }
    if (blocks.size() > kLeaksListed)
    {
        Report(ViolationKind::Leak, "... and %zu more blocks not freed",
               blocks.size() - kLeaksListed);
    }
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

/*
 * ExAllocatePoolWithTag - a tracked block filled with garbage, or NULL. Nonpaged pool at
 * <= DISPATCH_LEVEL, paged pool at <= APC_LEVEL.
 */
extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    detail::RequireIrqlAtMost(IsPagedPool(PoolType) ? APC_LEVEL : DISPATCH_LEVEL,
                              "ExAllocatePoolWithTag");
    return detail::Allocate(BlockKind::Pool, PoolType, NumberOfBytes, Tag);
}

extern "C" PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, MakeTag("None"));
}

extern "C" void ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    detail::Free(P, BlockKind::Pool, "ExFreePoolWithTag", &Tag);
}

extern "C" void ExFreePool(PVOID P)
{
    detail::Free(P, BlockKind::Pool, "ExFreePool", nullptr);
}

/*
 * MmAllocateContiguousMemorySpecifyCache - a page-aligned block with simulated physical
 * addresses inside the acceptable range and boundary, or NULL. <= DISPATCH_LEVEL.
 */
extern "C" PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes,
                                                        PHYSICAL_ADDRESS LowestAcceptableAddress,
                                                        PHYSICAL_ADDRESS HighestAcceptableAddress,
                                                        PHYSICAL_ADDRESS BoundaryAddressMultiple,
                                                        MEMORY_CACHING_TYPE CacheType)
{
    UNREFERENCED_PARAMETER(CacheType);
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmAllocateContiguousMemorySpecifyCache");
    // Returns before a serial is taken, so a request for zero bytes is not counted and uses up no
    // injected failure. The sums for the last byte below also need at least one byte.
    if (NumberOfBytes == 0)
    {
        return nullptr;
    }
    // Held from the choice of the physical range until g_nextPhysical moves on, so two threads
    // cannot pick the same range. Allocate takes the guard again, which the recursive mutex
    // allows.
    detail::PlatformGuard guard;
    auto alignUp = [](ULONGLONG value, ULONGLONG alignment) {
        return (value + alignment - 1) / alignment * alignment;
    };
    ULONGLONG lowest =
        static_cast<ULONGLONG>(std::max<LONGLONG>(LowestAcceptableAddress.QuadPart, 0));
    ULONGLONG physical = alignUp(std::max(g_nextPhysical, lowest), PAGE_SIZE);
    ULONGLONG boundary = static_cast<ULONGLONG>(BoundaryAddressMultiple.QuadPart);
    // The first and last byte must lie in the same multiple of the boundary. With a boundary of
    // 0x10000, 0x2000 bytes at 0x1000F000 would end at 0x10010FFF, so the block moves up to
    // 0x10010000.
    if (boundary != 0 && physical / boundary != (physical + NumberOfBytes - 1) / boundary)
    {
        physical = alignUp(physical, boundary);
    }
    ULONGLONG last = physical + NumberOfBytes - 1;
    // A block larger than the boundary crosses it wherever it starts. Allocate is still called for
    // an impossible request, so that it takes a serial and meets injected failures like others.
    bool unavailable = last > static_cast<ULONGLONG>(HighestAcceptableAddress.QuadPart) ||
                       (boundary != 0 && NumberOfBytes > boundary);
    void* address = detail::Allocate(BlockKind::Contiguous, NonPagedPool, NumberOfBytes,
                                     kContiguousTag, physical, unavailable);
    if (address)
    {
        // Moves on after success alone, so a failed request uses up no addresses. A block of
        // 0x1800 bytes at 0x10000000 leaves 0x10002000 as the next one with 4096-byte pages.
        g_nextPhysical = alignUp(last + 1, PAGE_SIZE);
    }
    return address;
}

extern "C" PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes,
                                            PHYSICAL_ADDRESS HighestAcceptableAddress)
{
    // Zero serves both as the lowest address and as the boundary, where it means no restriction.
    PHYSICAL_ADDRESS zero;
    zero.QuadPart = 0;
    return MmAllocateContiguousMemorySpecifyCache(NumberOfBytes, zero, HighestAcceptableAddress,
                                                  zero, MmCached);
}

extern "C" void MmFreeContiguousMemory(PVOID BaseAddress)
{
    detail::RequireIrqlAtMost(APC_LEVEL, "MmFreeContiguousMemory");
    detail::Free(BaseAddress, BlockKind::Contiguous, "MmFreeContiguousMemory", nullptr);
}

extern "C" void MmFreeContiguousMemorySpecifyCache(PVOID BaseAddress, SIZE_T NumberOfBytes,
                                                   MEMORY_CACHING_TYPE CacheType)
{
    UNREFERENCED_PARAMETER(CacheType);
    // Keeps the record that FindBlock returns from being erased by another thread before it is
    // read.
    detail::PlatformGuard guard;
    const BlockInfo* block = detail::FindBlock(BaseAddress);
    // Compares sizes for the exact start of a block; other pointers are left for Free to report. A
    // wrong size does not change what is freed, since Free goes by the recorded one.
    if (block && block->address == BaseAddress && block->size != NumberOfBytes)
    {
        Report(ViolationKind::Memory,
               "MmFreeContiguousMemorySpecifyCache of %p with %zu bytes; it has %zu", BaseAddress,
               static_cast<size_t>(NumberOfBytes), static_cast<size_t>(block->size));
    }
    detail::RequireIrqlAtMost(APC_LEVEL, "MmFreeContiguousMemorySpecifyCache");
    detail::Free(BaseAddress, BlockKind::Contiguous, "MmFreeContiguousMemorySpecifyCache", nullptr);
}

/*
 * MmGetPhysicalAddress - contiguous blocks have simulated physical addresses; everything else
 * is mapped one to one.
 */
extern "C" PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress)
{
    PHYSICAL_ADDRESS physical;
    detail::PlatformGuard guard;
    const BlockInfo* block = detail::FindBlock(BaseAddress);
    if (block && block->kind == BlockKind::Contiguous)
    {
        // Adds the offset within the block, so 0x34 bytes into a block at 0x10002000 gives
        // 0x10002034.
        physical.QuadPart =
            static_cast<LONGLONG>(block->physicalAddress + (static_cast<PUCHAR>(BaseAddress) -
                                                            static_cast<PUCHAR>(block->address)));
    }
    else
    {
        physical.QuadPart = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(BaseAddress));
    }
    return physical;
}
