/*
 * fuzzmachine.h - what every fuzz target stands on: a freshly booted simulated machine with the
 * driver loaded, a virtual mixer to start it on, and the ports of the started device.
 *
 * Any violation hostkm reports (a bad free, a leak, an IRQL fault, a wait that could never end)
 * ends the run with abort(), so that libFuzzer keeps the input that caused it. The machine checks
 * for leaks when it goes.
 */
#ifndef VQX_FUZZMACHINE_H
#define VQX_FUZZMACHINE_H

#include "adapter.h"
#include "adaptercommon.h"

#include <hostkm/audiostack.h>
#include <hostkm/pcadapter.h>
#include <hostkm/sim.h>
#include <hostkm/virtual_mixer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vqxfuzz
{

// The fuzz input, read front to back; past its end every read gives zeros.
class Input
{
public:
    Input(const uint8_t* pData, size_t cbData) : m_pData(pData), m_cbLeft(cbData) {}
    size_t Left() const { return m_cbLeft; }
    uint8_t Byte();
    uint16_t Word();
    // Up to cbMax bytes (fewer when the input ends first).
    std::vector<uint8_t> Bytes(size_t cbMax);

private:
    const uint8_t* m_pData;
    size_t m_cbLeft;
};

class Machine
{
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The mixer the device starts on; its configuration descriptor may be replaced before Start.
    hostkm::VirtualMixer& Mixer() { return *m_pMixer; }
    // AddDevice and start; the start's status.
    NTSTATUS Start();
    CAdapterCommon* Adapter() const;
    // The port of one of the twelve subdevices ("Wave1" ... "Topology6"), or null.
    hostkm::AudioPort* Port(const wchar_t* Name) const;
    hostkm::WavePort* WavePort(const wchar_t* Name) const;

private:
    std::unique_ptr<hostkm::VirtualMixer> m_pMixer;
    std::unique_ptr<hostkm::PnpManager> m_pPnp;
    PDEVICE_OBJECT m_pFdo = nullptr;
};

// The six wave and six topology subdevices, in the order the targets number them.
extern const wchar_t* const kSubdevices[12];

} // namespace vqxfuzz

#endif /* VQX_FUZZMACHINE_H */
