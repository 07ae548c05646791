/*
 * unknown.h - reference counting and kernel allocation for every COM-style class of the driver.
 *
 * CUnknownImpl<Interfaces...> is the one implementation of the PortCls object rules:
 *  - every interface face's QueryInterface, AddRef and Release is forwarded to the controlling
 *    unknown (the outer object when aggregated, the object's own non-delegating unknown when not);
 *  - the non-delegating unknown keeps a 32-bit interlocked reference count and deletes the object
 *    when it drops to zero;
 *  - each class writes only its own NonDelegatingQueryInterface.
 *
 * Objects come from pool through class-scoped operators, zero-filled, with the pool tag the
 * creator asks for. They are class-scoped on purpose: the host test programs link the driver
 * with the C++ run-time, whose global new and delete must stay theirs.
 */
#ifndef MMAUDIO_UNKNOWN_H
#define MMAUDIO_UNKNOWN_H

#include "kmcompat.h"

/*
 * MmPoolTag - a pool tag from its four characters, in the order a debugger shows them.
 */
constexpr ULONG MmPoolTag(char c0, char c1, char c2, char c3)
{
    return static_cast<ULONG>(static_cast<unsigned char>(c0)) |
           (static_cast<ULONG>(static_cast<unsigned char>(c1)) << 8) |
           (static_cast<ULONG>(static_cast<unsigned char>(c2)) << 16) |
           (static_cast<ULONG>(static_cast<unsigned char>(c3)) << 24);
}

// Adapter and miniport objects.
constexpr ULONG POOLTAG_OBJECT = MmPoolTag('P', 'c', 'C', 'r');
// Stream objects.
constexpr ULONG POOLTAG_STREAM = MmPoolTag('P', 'c', 'N', 'w');
// The driver's own kernel objects and buffers (request blocks, transfer contexts, ring buffers).
constexpr ULONG POOLTAG_WDM = MmPoolTag('W', 'd', 'm', ' ');

/*
 * The non-delegating unknown of an object that can be aggregated. Its three slots have the
 * shape of IUnknown's; an outer object holds it as the inner object's IUnknown.
 */
#undef INTERFACE
#define INTERFACE INonDelegatingUnknown
DECLARE_INTERFACE(INonDelegatingUnknown)
{
    STDMETHOD_(NTSTATUS, NonDelegatingQueryInterface)(THIS_ REFIID InterfaceId, PVOID* Object) PURE;
    STDMETHOD_(ULONG, NonDelegatingAddRef)(THIS) PURE;
    STDMETHOD_(ULONG, NonDelegatingRelease)(THIS) PURE;
};
#undef INTERFACE
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

/*
 * CPoolObject - class-scoped pool allocation: zero-filled, tagged, from the pool type given.
 * Any IRQL at which that pool type may be used.
 */
class CPoolObject
{
public:
    static void* operator new(size_t cbSize, POOL_TYPE PoolType, ULONG ulTag) noexcept
    {
        void* pvBlock = ExAllocatePoolWithTag(PoolType, cbSize, ulTag);
        if (pvBlock)
        {
            RtlZeroMemory(pvBlock, cbSize);
        }
        return pvBlock;
    }

    // Called only when a constructor throws, which kernel code never does; pairs with the above.
    static void operator delete(void* pvBlock, POOL_TYPE, ULONG) noexcept
    {
        if (pvBlock)
        {
            ExFreePool(pvBlock);
        }
    }

    static void operator delete(void* pvBlock) noexcept
    {
        if (pvBlock)
        {
            ExFreePool(pvBlock);
        }
    }

    // Plain allocation is not available: every object names its pool and tag.
    static void* operator new(size_t) = delete;
    static void* operator new[](size_t) = delete;
};

/*
 * CUnknownImpl - the delegating and non-delegating unknown for a class implementing
 * Interfaces... (each derived from IUnknown). The interface faces come first, in the order
 * given, then the non-delegating unknown, then the count and the outer unknown.
 */
template <typename... Interfaces>
class CUnknownImpl : public Interfaces..., public INonDelegatingUnknown, public CPoolObject
{
public:
    // The delegating unknown, shared by every face.
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID InterfaceId, PVOID* Object) override
    {
        if (m_pUnknownOuter)
        {
            return m_pUnknownOuter->QueryInterface(InterfaceId, Object);
        }
        return NonDelegatingQueryInterface(InterfaceId, Object);
    }

    STDMETHODIMP_(ULONG) AddRef() override
    {
        if (m_pUnknownOuter)
        {
            return m_pUnknownOuter->AddRef();
        }
        return NonDelegatingAddRef();
    }

    STDMETHODIMP_(ULONG) Release() override
    {
        if (m_pUnknownOuter)
        {
            return m_pUnknownOuter->Release();
        }
        return NonDelegatingRelease();
    }

    // The non-delegating unknown: the object's own count.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override
    {
        return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount));
    }

    STDMETHODIMP_(ULONG) NonDelegatingRelease() override
    {
        LONG lRefCount = InterlockedDecrement(&m_lRefCount);
        if (lRefCount == 0)
        {
            delete this;
        }
        return static_cast<ULONG>(lRefCount);
    }

    /*
     * InnerUnknown - the IUnknown a creator hands out. Aggregated, that is the non-delegating
     * unknown itself (its slots have IUnknown's shape, so the outer object calls it as one);
     * alone, the first face, which forwards to the same count.
     */
    PUNKNOWN InnerUnknown()
    {
        if (m_pUnknownOuter)
        {
            return reinterpret_cast<PUNKNOWN>(static_cast<PNONDELEGATINGUNKNOWN>(this));
        }
        return static_cast<PUNKNOWN>(static_cast<FirstInterface*>(this));
    }

    /*
     * CreateInstance - the usual creator body: constructs the object in the pool given with the
     * tag given and returns one counted reference to its inner unknown.
     */
    template <typename TClass>
    static NTSTATUS CreateInstance(PUNKNOWN* Unknown, PUNKNOWN UnknownOuter, POOL_TYPE PoolType,
                                   ULONG ulTag)
    {
        if (!Unknown)
        {
            return STATUS_INVALID_PARAMETER;
        }
        *Unknown = NULL;
        TClass* pObject = new (PoolType, ulTag) TClass(UnknownOuter);
        if (!pObject)
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        pObject->NonDelegatingAddRef();
        *Unknown = pObject->InnerUnknown();
        return STATUS_SUCCESS;
    }

protected:
    explicit CUnknownImpl(PUNKNOWN UnknownOuter) : m_lRefCount(0), m_pUnknownOuter(UnknownOuter) {}
    virtual ~CUnknownImpl() {}

    /*
     * ReturnInterface - hands out one face with one added reference (through the controlling
     * unknown, as every reference to a face is counted there).
     */
    template <typename TInterface>
    NTSTATUS ReturnInterface(TInterface* pInterface, PVOID* Object)
    {
        *Object = pInterface;
        pInterface->AddRef();
        return STATUS_SUCCESS;
    }

    // The answer to an identifier the object does not implement.
    static NTSTATUS NoInterface(PVOID* Object)
    {
        *Object = NULL;
        return STATUS_INVALID_PARAMETER;
    }

private:
    template <typename TFirst, typename...>
    struct First
    {
        typedef TFirst Type;
    };
    typedef typename First<Interfaces...>::Type FirstInterface;

    LONG volatile m_lRefCount;
    PUNKNOWN m_pUnknownOuter;
};

#endif /* MMAUDIO_UNKNOWN_H */
