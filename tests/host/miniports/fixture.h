/*
 * fixture.h - the miniports on the simulated ports, bound to a fake adapter common object.
 */
#ifndef TESTS_MINIPORTS_FIXTURE_H
#define TESTS_MINIPORTS_FIXTURE_H

#include "fakeadapter.h"
#include "mintopo.h"
#include "minwave.h"

#include <hostkm/audiostack.h>
#include <hostkm/sim.h>
#include <hostkm/test.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// What NewStream hands out, released again when the test is done with it.
struct StreamObjects
{
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP serviceGroup = nullptr;

    StreamObjects() = default;
    StreamObjects(const StreamObjects&) = delete;
    StreamObjects& operator=(const StreamObjects&) = delete;
    ~StreamObjects() { Release(); }
    void Release()
    {
        if (serviceGroup) serviceGroup->Release();
        if (dma) dma->Release();
        if (stream) stream->Release();
        serviceGroup = nullptr;
        dma = nullptr;
        stream = nullptr;
    }
};

class MiniportTest : public hostkm::test::KernelTest
{
protected:
    void TearDown() override
    {
        // As PortCls tears a subdevice down: the port lets go of its miniport (which holds the
        // port in turn), then the last reference goes.
        for (PPORT port : m_ports)
        {
            hostkm::AsAudioPort(port)->ReleaseChildren();
            port->Release();
        }
        m_ports.clear();
        EXPECT_EQ(adapter.refs, 1) << "the miniports keep references to the adapter";
        KernelTest::TearDown();
    }

    // The wave miniport of a stream index, initialised by a simulated WaveCyclic port.
    hostkm::WavePort* OpenWave(ULONG streamIndex)
    {
        return hostkm::AsWavePort(OpenPort(CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, streamIndex));
    }

    // The topology miniport of a descriptor selector, initialised by a simulated Topology port.
    hostkm::TopologyPort* OpenTopology(ULONG selector)
    {
        return hostkm::AsTopologyPort(OpenPort(CLSID_PortTopology, CreateMiniportTopology, selector));
    }

    // NewStream straight on the miniport, as the port calls it.
    NTSTATUS NewStream(hostkm::WavePort* port, const KSDATAFORMAT* format, StreamObjects* objects,
                       BOOLEAN capture = FALSE)
    {
        std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(format),
                                  reinterpret_cast<const uint8_t*>(format) + format->FormatSize);
        return port->Miniport()->NewStream(&objects->stream, nullptr, NonPagedPool, 0, capture,
                                           reinterpret_cast<PKSDATAFORMAT>(copy.data()),
                                           &objects->dma, &objects->serviceGroup);
    }

    FakeAdapterCommon adapter;

private:
    typedef NTSTATUS (*CreateFn)(PUNKNOWN*, REFCLSID, PUNKNOWN, POOL_TYPE);

    PUNKNOWN OpenPort(REFCLSID portClass, CreateFn create, ULONG resource)
    {
        PPORT port = nullptr;
        EXPECT_EQ(hostkm::NewAudioPort(portClass, &port), STATUS_SUCCESS);
        PUNKNOWN miniport = nullptr;
        EXPECT_EQ(create(&miniport, GUID_NULL, nullptr, NonPagedPool), STATUS_SUCCESS);
        NTSTATUS status = port->Init(nullptr, nullptr, miniport, &adapter,
                                     reinterpret_cast<PRESOURCELIST>(static_cast<ULONG_PTR>(resource)));
        EXPECT_EQ(status, STATUS_SUCCESS);
        miniport->Release();
        m_ports.push_back(port);
        return port;
    }

    std::vector<PPORT> m_ports;
};

#endif /* TESTS_MINIPORTS_FIXTURE_H */
