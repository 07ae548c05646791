/*
 * fuzz_properties.cpp - property requests to all twelve filters of a started device.
 *
 * Input: a sequence of requests, each: the filter (0 to 11: Wave1 ... Wave6, Topology1 ...
 * Topology6), the node (255: the filter itself), the property set (one the driver answers, or
 * sixteen bytes of input), the property, the verb, the length of the instance data after the
 * node, the length of the client's value buffer, then the instance and the value.
 */
#include "fuzzmachine.h"

#include <cstring>

namespace
{

const GUID* const kSets[] = {&KSPROPSETID_Audio, &KSPROPSETID_General};
const ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT,
                        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData)
{
    vqxfuzz::Input In(pData, cbData);
    vqxfuzz::Machine Machine;
    if (!NT_SUCCESS(Machine.Start()))
    {
        abort(); // the standard mixer always starts
    }
    for (int iRequest = 0; iRequest < 64 && In.Left() > 0; iRequest++)
    {
        hostkm::AudioPort* pPort = Machine.Port(vqxfuzz::kSubdevices[In.Byte() % 12]);
        hostkm::PropertyCall Call;
        const uint8_t bNode = In.Byte();
        Call.node = bNode == 255 ? KSFILTER_NODE : bNode % 8;
        const uint8_t bSet = In.Byte() % (sizeof(kSets) / sizeof(kSets[0]) + 1);
        if (bSet < sizeof(kSets) / sizeof(kSets[0]))
        {
            Call.set = *kSets[bSet];
        }
        else
        {
            std::vector<uint8_t> Guid = In.Bytes(sizeof(GUID));
            Guid.resize(sizeof(GUID));
            memcpy(&Call.set, Guid.data(), sizeof(GUID));
        }
        Call.id = In.Byte() % 32;
        Call.verb = kVerbs[In.Byte() % (sizeof(kVerbs) / sizeof(kVerbs[0]))];
        const size_t cbInstance = In.Byte() % 24;
        Call.valueSize = In.Word() % 320;
        Call.instance = In.Bytes(cbInstance);
        Call.value = In.Bytes(Call.valueSize);
        Call.value.resize(Call.valueSize);
        pPort->Property(Call);
    }
    return 0;
}
