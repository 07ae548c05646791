/*
 * fuzz_late_data.cpp - the hand-over of written audio to queued transfers, at random positions
 * and times: a wave stream runs while the input writes (CopyTo), silences or asks the position
 * anywhere in the ring buffer, the clock moving on between the steps as it likes.
 *
 * Input: a byte choosing the wave subdevice and one choosing the rate (16-bit subdevices only);
 * then steps of six bytes: time to move on (in 10 us), the offset and the length in the ring
 * (each taken modulo what fits), and the operation.
 */
#include "fuzzmachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData)
{
    vqxfuzz::Input In(pData, cbData);
    const uint8_t bWave = In.Byte() % 6;
    const bool b24 = bWave >= 3; // Wave4 ... Wave6
    const ULONG ulRate = (!b24 && (In.Byte() & 1)) ? 44100 : 48000;

    vqxfuzz::Machine Machine;
    if (!NT_SUCCESS(Machine.Start()))
    {
        abort(); // the standard mixer always starts
    }
    KSDATAFORMAT_WAVEFORMATEX Format = hostkm::MakeWaveFormat(ulRate, b24 ? 32 : 16);
    std::unique_ptr<hostkm::RenderPin> pPin;
    if (!NT_SUCCESS(Machine.WavePort(vqxfuzz::kSubdevices[bWave])->OpenRenderPin(&Format.DataFormat, &pPin)) ||
        !NT_SUCCESS(pPin->SetState(KSSTATE_RUN)))
    {
        abort(); // a standard format always opens and runs
    }

    PDMACHANNEL pDma = pPin->DmaChannel();
    PUCHAR pRing = static_cast<PUCHAR>(pDma->SystemAddress());
    const ULONG cbRing = pDma->BufferSize();
    static UCHAR s_abSource[65536];
    for (size_t i = 0; i < sizeof(s_abSource); i++)
    {
        s_abSource[i] = static_cast<UCHAR>(i * 7 + 1);
    }

    for (int iStep = 0; iStep < 512 && In.Left() > 0; iStep++)
    {
        hostkm::RunFor(In.Byte() * 10 * hostkm::kMicrosecond);
        const ULONG ulOffset = In.Word() % cbRing;
        const ULONG cbLength = In.Word() % (cbRing - ulOffset + 1);
        ULONG ulPosition = 0;
        switch (In.Byte() % 3)
        {
        case 0:
            pDma->CopyTo(pRing + ulOffset, s_abSource, cbLength);
            break;
        case 1:
            pPin->Stream()->Silence(pRing + ulOffset, cbLength);
            break;
        default:
            pPin->Stream()->GetPosition(&ulPosition);
            if (ulPosition >= cbRing)
            {
                abort(); // a position outside the ring buffer
            }
            break;
        }
    }
    pPin.reset();
    return 0;
}
