/*
 * fuzz_formats.cpp - data ranges and formats from a client: through the data-range intersection
 * of a wave filter's pins and through NewStream (the pin's creation), to RUN and back.
 *
 * Input: one byte choosing the wave subdevice, one choosing the pin of the intersection, a word
 * giving the client's output buffer length, a word giving the length of the data range; the
 * data range; the rest is the format of the pin creation. As kernel streaming does before the
 * driver sees them, a range or format whose FormatSize is not between the size of KSDATAFORMAT
 * and the size of its buffer is refused (the harness corrects it to the buffer's size instead, so
 * that the input still reaches the driver).
 */
#include "fuzzmachine.h"

#include <cstring>

namespace
{

// The buffer kernel streaming hands over: exactly as long as the client's, FormatSize within it.
bool AsKsBuffer(std::vector<uint8_t>& Buffer)
{
    if (Buffer.size() < sizeof(KSDATAFORMAT))
    {
        return false;
    }
    KSDATAFORMAT Header;
    memcpy(&Header, Buffer.data(), sizeof(Header));
    if (Header.FormatSize < sizeof(KSDATAFORMAT) || Header.FormatSize > Buffer.size())
    {
        Header.FormatSize = static_cast<ULONG>(Buffer.size());
        memcpy(Buffer.data(), &Header, sizeof(Header));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData)
{
    vqxfuzz::Input In(pData, cbData);
    const wchar_t* pszWave = vqxfuzz::kSubdevices[In.Byte() % 6];
    const ULONG ulPin = In.Byte() % 3;
    const ULONG cbOutput = In.Word() % 512;
    std::vector<uint8_t> Range = In.Bytes(In.Word() % 512);
    std::vector<uint8_t> Format = In.Bytes(512);

    vqxfuzz::Machine Machine;
    if (!NT_SUCCESS(Machine.Start()))
    {
        abort(); // the standard mixer always starts
    }
    hostkm::WavePort* pPort = Machine.WavePort(pszWave);

    if (AsKsBuffer(Range))
    {
        std::vector<uint8_t> Result;
        ULONG cbResult = 0;
        pPort->DataIntersection(ulPin, reinterpret_cast<const KSDATARANGE*>(Range.data()), cbOutput,
                                &Result, &cbResult);
    }

    if (AsKsBuffer(Format))
    {
        std::unique_ptr<hostkm::RenderPin> pPin;
        if (NT_SUCCESS(pPort->OpenRenderPin(reinterpret_cast<const KSDATAFORMAT*>(Format.data()), &pPin)))
        {
            if (NT_SUCCESS(pPin->SetState(KSSTATE_RUN)))
            {
                hostkm::RunFor(15 * hostkm::kMillisecond);
            }
            pPin.reset();
        }
    }
    return 0;
}
