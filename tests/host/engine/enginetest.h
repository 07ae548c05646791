/*
 * enginetest.h - the fixture of the transfer-engine tests: one adapter common object started on
 * a virtual mixer, driven through IAdapterCommon the way the wave streams drive it, with the
 * mixer as the judge of what went over the wire. Every test ends with the kernel's leak and
 * violation checks, after the adapter has been released.
 */
#ifndef VQX_TESTS_ENGINETEST_H
#define VQX_TESTS_ENGINETEST_H

#include "adaptercommon.h"
#include "transfer.h"

#include <hostkm/sim.h>
#include <hostkm/test.h>
#include <hostkm/virtual_mixer.h>

#include <memory>
#include <vector>

namespace enginetest
{

using hostkm::kMillisecond;

class EngineTest : public hostkm::test::KernelTest
{
protected:
    // Starts the adapter on a mixer of ulSlots stereo slots. bWdm60 selects direct mode (WDM 6.0
    // systems) or lead mode.
    void StartAdapter(bool bWdm60 = true, ULONG ulSlots = 3)
    {
        hostkm::SetWdmVersion(bWdm60 ? 6 : 5, bWdm60 ? 0 : 1);
        hostkm::MixerLayout Layout = hostkm::MixerLayout::Standard();
        Layout.Channels = (UCHAR)(2 * ulSlots);
        for (auto& Setting : Layout.Alternates)
        {
            for (auto& Endpoint : Setting.Endpoints)
            {
                Endpoint.MaxPacketSize = (USHORT)(2 * ulSlots * Setting.SubframeSize * 49);
            }
        }
        m_pMixer = std::make_unique<hostkm::VirtualMixer>(Layout);
        if (ulSlots != 3)
        {
            hostkm::SetDeviceRegistryDword(m_pMixer->DeviceObject(), L"MaxChannel", ulSlots);
        }
        m_pDriver = hostkm::CreateDriverObject(L"VQX-7100Audio");
        m_pFdo = hostkm::CreateDeviceObject(m_pDriver, MMAUDIO_DEVICE_EXTENSION_SIZE, false);

        PUNKNOWN pUnknown = NULL;
        ASSERT_EQ(STATUS_SUCCESS,
                  NewAdapterCommon(&pUnknown, IID_IAdapterCommon, NULL, NonPagedPool));
        ASSERT_EQ(STATUS_SUCCESS, pUnknown->QueryInterface(IID_IAdapterCommon,
                                                           reinterpret_cast<PVOID*>(&m_pCommon)));
        pUnknown->Release();
        ASSERT_EQ(STATUS_SUCCESS, m_pCommon->Init(m_pFdo, m_pMixer->DeviceObject()));
    }

    void TearDown() override
    {
        if (m_pCommon)
        {
            m_pCommon->Release();
            m_pCommon = NULL;
        }
        if (m_pMixer)
        {
            EXPECT_EQ(0u, Wire().RejectedRequests()) << "the USB stack rejected requests";
            EXPECT_EQ(0u, Wire().QueuedTransfers()) << "transfers left on the pipe";
        }
        m_pMixer.reset();
        hostkm::test::KernelTest::TearDown();
    }

    CAdapterCommon* Adapter() { return static_cast<CAdapterCommon*>(m_pCommon); }
    IAdapterCommon* Common() { return m_pCommon; }
    hostkm::MixerStream& Wire() { return m_pMixer->Stream(); }
    hostkm::VirtualMixer& Mixer() { return *m_pMixer; }

    // A stream with its rate and a ring of ulFrames frames; ring frame k carries k + 1 in both
    // samples (16-bit) or in the upper 24 bits of both containers (24-bit). The whole ring counts
    // as written.
    // The ring's frames are written, and the write position stands at ulWritten frames (by
    // default one short of the ring's end: all of it written, and lead mode copies).
    PUCHAR PrepareStream(ULONG ulStream, ULONG ulRate, ULONG ulFrames, ULONG ulWritten = ~0u)
    {
        EXPECT_EQ(STATUS_SUCCESS, m_pCommon->SetSampleRate(ulStream, ulRate));
        const bool b24 = IsStream24(ulStream);
        const ULONG cbFrame = StreamFrameBytes(ulStream);
        PUCHAR pRing =
            static_cast<PUCHAR>(m_pCommon->AllocateStreamBuffer(ulStream, ulFrames * cbFrame));
        EXPECT_NE(nullptr, pRing);
        for (ULONG k = 0; pRing && k < ulFrames; k++)
        {
            PUCHAR p = pRing + k * cbFrame;
            const ULONG v = k + 1;
            if (b24)
            {
                for (int s = 0; s < 2; s++)
                {
                    p[4 * s] = 0x5A;
                    p[4 * s + 1] = (UCHAR)v;
                    p[4 * s + 2] = (UCHAR)(v >> 8);
                    p[4 * s + 3] = (UCHAR)(v >> 16);
                }
            }
            else
            {
                p[0] = p[2] = (UCHAR)v;
                p[1] = p[3] = (UCHAR)(v >> 8);
            }
        }
        if (ulWritten == ~0u)
        {
            ulWritten = ulFrames - 1;
        }
        if (ulWritten != 0)
        {
            m_pCommon->SetWritePosition(ulStream, ulWritten * cbFrame);
        }
        return pRing;
    }

    // The ring frames slot ulSlot received, in order: -1 for silence, -2 for anything that is no
    // ring frame of PrepareStream.
    std::vector<LONG> ReceivedFrames(ULONG ulSlot)
    {
        std::vector<LONG> Frames;
        for (const hostkm::SlotFrame& F : Wire().Received(ulSlot))
        {
            LONG l = F.Left;
            if (l == 0 && F.Right == 0)
            {
                Frames.push_back(-1);
            }
            else if (l == F.Right && l > 0)
            {
                Frames.push_back(l - 1);
            }
            else
            {
                Frames.push_back(-2);
            }
        }
        return Frames;
    }

    // Streaming transfers (not the priming one, not rejected) in the wire log.
    std::vector<hostkm::IsoTransferRecord> StreamingTransfers()
    {
        std::vector<hostkm::IsoTransferRecord> Records;
        for (const auto& R : Wire().Log())
        {
            if (!R.Rejected && R.Packets > 1)
            {
                Records.push_back(R);
            }
        }
        return Records;
    }

    void RunFor(hostkm::Time Duration) { hostkm::RunFor(Duration); }

    // The device power state PortCls would set, through the adapter's power interface.
    void SetPower(DEVICE_POWER_STATE State)
    {
        POWER_STATE Power;
        Power.DeviceState = State;
        static_cast<IAdapterPowerManagement*>(Adapter())->PowerChangeState(Power);
    }

    PMMAUDIO_DEVICE_EXTENSION Extension() { return MmDeviceExtension(m_pFdo); }

private:
    std::unique_ptr<hostkm::VirtualMixer> m_pMixer;
    PDRIVER_OBJECT m_pDriver = NULL;
    PDEVICE_OBJECT m_pFdo = NULL;
    IAdapterCommon* m_pCommon = NULL;
};

} // namespace enginetest

#endif /* VQX_TESTS_ENGINETEST_H */
