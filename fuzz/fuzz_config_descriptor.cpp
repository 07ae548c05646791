/*
 * fuzz_config_descriptor.cpp - the mixer's configuration descriptor through the start: the whole
 * input is the descriptor the device sends (the device behind it keeps its standard layout).
 * When the start succeeds, each group's rate is set, its stream runs for a moment and stops.
 * Nothing may read outside the descriptor, leak or break a rule of the platform.
 */
#include "fuzzmachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData)
{
    if (cbData > 4096)
    {
        return 0;
    }
    vqxfuzz::Machine Machine;
    Machine.Mixer().ConfigurationDescriptor().assign(pData, pData + cbData);
    if (!NT_SUCCESS(Machine.Start()))
    {
        return 0;
    }
    CAdapterCommon* pAdapter = Machine.Adapter();
    for (ULONG ulIndex : {0u, 3u})
    {
        if (NT_SUCCESS(pAdapter->SetSampleRate(ulIndex, 48000)) &&
            pAdapter->AllocateStreamBuffer(ulIndex, 4096) != nullptr &&
            NT_SUCCESS(pAdapter->RunStream(ulIndex)))
        {
            hostkm::RunFor(12 * hostkm::kMillisecond);
            pAdapter->StopStream(ulIndex);
        }
        pAdapter->FreeStreamBuffer(ulIndex);
    }
    return 0;
}
