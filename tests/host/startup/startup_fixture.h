/*
 * startup_fixture.h - a loaded driver, virtual mixers for it to bind to, and the way from a
 * started device to its adapter common object.
 */
#ifndef STARTUP_FIXTURE_H
#define STARTUP_FIXTURE_H

#include "adapter.h"
#include "adaptercommon.h"

#include <hostkm/pcadapter.h>
#include <hostkm/sim.h>
#include <hostkm/test.h>
#include <hostkm/virtual_mixer.h>

#include <memory>
#include <vector>

class StartupTest : public hostkm::test::KernelTest
{
protected:
    void TearDown() override
    {
        // Devices go before the mixers they sit on, and both before the end-of-test checks.
        m_pPnp.reset();
        m_Mixers.clear();
        KernelTest::TearDown();
    }

    hostkm::PnpManager& Pnp()
    {
        if (!m_pPnp)
        {
            m_pPnp = std::make_unique<hostkm::PnpManager>(DriverEntry);
        }
        return *m_pPnp;
    }

    hostkm::VirtualMixer& NewMixer(const hostkm::MixerLayout& Layout = hostkm::MixerLayout::Standard())
    {
        m_Mixers.push_back(std::make_unique<hostkm::VirtualMixer>(Layout));
        return *m_Mixers.back();
    }

    // AddDevice for the mixer; the functional device object.
    PDEVICE_OBJECT Add(hostkm::VirtualMixer& Mixer)
    {
        PDEVICE_OBJECT pFdo = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, Pnp().AddDevice(Mixer.DeviceObject(), &pFdo));
        return pFdo;
    }

    // AddDevice and start; the start's status goes to *pStatus when asked for, else it must
    // succeed.
    PDEVICE_OBJECT AddAndStart(hostkm::VirtualMixer& Mixer, NTSTATUS* pStatus = nullptr)
    {
        PDEVICE_OBJECT pFdo = Add(Mixer);
        NTSTATUS ntStatus = pFdo ? Pnp().Start(pFdo) : STATUS_UNSUCCESSFUL;
        if (pStatus)
        {
            *pStatus = ntStatus;
        }
        else
        {
            EXPECT_EQ(STATUS_SUCCESS, ntStatus);
        }
        return pFdo;
    }

    static hostkm::PcAdapterDevice& Record(PDEVICE_OBJECT Fdo)
    {
        hostkm::PcAdapterDevice* pDevice = hostkm::PcAdapterDeviceOf(Fdo);
        if (!pDevice)
        {
            throw std::runtime_error("not an adapter device");
        }
        return *pDevice;
    }

    // The adapter common object of a started device, through the interface PortCls holds.
    static CAdapterCommon* AdapterOf(PDEVICE_OBJECT Fdo)
    {
        PADAPTERPOWERMANAGEMENT pPower = Record(Fdo).PowerManagement;
        if (!pPower)
        {
            return nullptr;
        }
        PADAPTERCOMMON pCommon = nullptr;
        if (!NT_SUCCESS(pPower->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&pCommon))))
        {
            return nullptr;
        }
        pCommon->Release(); // PortCls keeps the object alive
        return static_cast<CAdapterCommon*>(pCommon);
    }

private:
    std::vector<std::unique_ptr<hostkm::VirtualMixer>> m_Mixers;
    std::unique_ptr<hostkm::PnpManager> m_pPnp;
};

#endif /* STARTUP_FIXTURE_H */
