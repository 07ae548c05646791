/*
 * fuzzmachine.cpp - the simulated machine of the fuzz targets.
 */
#include "fuzzmachine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vqxfuzz
{

// Sets up a simulated machine for one fuzz run, hands out the run's input bytes and aborts the
// process on a reported violation. The constructor resets the simulation before building the
// mixer; Start then loads the driver and starts its device on that mixer. The lookups go from the
// device object to a subdevice by name, and give null until Start has created the device. The
// destructor takes everything down in reverse and checks for leftovers.
const wchar_t* const kSubdevices[12] = {
    L"Wave1",     L"Wave2",     L"Wave3",     L"Wave4",     L"Wave5",     L"Wave6",
    L"Topology1", L"Topology2", L"Topology3", L"Topology4", L"Topology5", L"Topology6"};

uint8_t Input::Byte()
{
    if (m_cbLeft == 0)
    {
        return 0;
    }
    m_cbLeft--;
    return *m_pData++;
}

uint16_t Input::Word()
{
    const uint8_t bLow = Byte();
    // Low byte first: input 34 12 (hex) gives 0x1234. Reading the low byte in its own statement
    // fixes the order, which two Byte() calls in one expression would leave unspecified. With one
    // byte left, the high half is 0.
    return static_cast<uint16_t>(bLow | (Byte() << 8));
}

std::vector<uint8_t> Input::Bytes(size_t cbMax)
{
    // Clamping to what is left keeps both the pointer and the count inside the input, so callers
    // that need a fixed size must resize the result.
    const size_t cb = cbMax < m_cbLeft ? cbMax : m_cbLeft;
    std::vector<uint8_t> Result(m_pData, m_pData + cb);
    m_pData += cb;
    m_cbLeft -= cb;
    return Result;
}

namespace
{

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "fuzz: %s\n", pszWhat);
    fflush(stderr);
    abort();
}

} // namespace

Machine::Machine()
{
    hostkm::Reset();
    hostkm::SetReportHook([](const hostkm::Violation& violation) {
        fprintf(stderr, "hostkm %s violation: %s\n", hostkm::ViolationKindName(violation.kind),
                violation.message.c_str());
        Fail("the driver broke a rule of the platform");
    });
    m_pMixer = std::make_unique<hostkm::VirtualMixer>();
}

Machine::~Machine()
{
    // Devices go before the mixer they sit on, and both before the end-of-run checks.
    m_pPnp.reset();
    m_pMixer.reset();
    // The report hook is still installed here, so a violation reported during this check also ends
    // the run.
    if (hostkm::CheckEndOfTest() != 0)
    {
        Fail("the run left something behind");
    }
    hostkm::Reset();
    hostkm::SetReportHook(nullptr);
}

NTSTATUS Machine::Start()
{
    m_pPnp = std::make_unique<hostkm::PnpManager>(DriverEntry);
    NTSTATUS ntStatus = m_pPnp->AddDevice(m_pMixer->DeviceObject(), &m_pFdo);
    if (NT_SUCCESS(ntStatus))
    {
        ntStatus = m_pPnp->Start(m_pFdo);
    }
    return ntStatus;
}

// The pointer returned is borrowed: callers must not release it or use it after the Machine is
// gone.
CAdapterCommon* Machine::Adapter() const
{
    hostkm::PcAdapterDevice* pDevice = m_pFdo ? hostkm::PcAdapterDeviceOf(m_pFdo) : nullptr;
    if (!pDevice || !pDevice->PowerManagement)
    {
        return nullptr;
    }
    PADAPTERCOMMON pCommon = nullptr;
    if (!NT_SUCCESS(pDevice->PowerManagement->QueryInterface(IID_IAdapterCommon,
                                                             reinterpret_cast<PVOID*>(&pCommon))))
    {
        return nullptr;
    }
    pCommon->Release(); // PortCls keeps the object alive
    return static_cast<CAdapterCommon*>(pCommon);
}

hostkm::AudioPort* Machine::Port(const wchar_t* Name) const
{
    hostkm::PcAdapterDevice* pDevice = m_pFdo ? hostkm::PcAdapterDeviceOf(m_pFdo) : nullptr;
    const hostkm::PcSubdeviceRecord* pRecord = pDevice ? pDevice->Find(Name) : nullptr;
    return pRecord ? hostkm::AsAudioPort(pRecord->Port) : nullptr;
}

hostkm::WavePort* Machine::WavePort(const wchar_t* Name) const
{
    hostkm::PcAdapterDevice* pDevice = m_pFdo ? hostkm::PcAdapterDeviceOf(m_pFdo) : nullptr;
    const hostkm::PcSubdeviceRecord* pRecord = pDevice ? pDevice->Find(Name) : nullptr;
    return pRecord ? hostkm::AsWavePort(pRecord->Port) : nullptr;
}

} // namespace vqxfuzz
