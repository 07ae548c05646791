/*
 * fakeadapter.h - an IAdapterCommon that records what the miniports ask of it, for tests of the
 * miniports on their own (the engine's side answers from plain fields).
 */
#ifndef TESTS_MINIPORTS_FAKEADAPTER_H
#define TESTS_MINIPORTS_FAKEADAPTER_H

#include "iadaptercommon.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// Plays the adapter's part for miniports under test: it answers from public fields that the test
// sets beforehand and keeps a record the test reads afterwards. The logged stream calls append a
// text line to calls in the order they arrive, and TakeCalls drains that list between steps.
// Position reads only bump counters, so polling does not clutter the log. Stream buffers are real
// memory held in a map by stream index, so a miniport can write through the pointer it gets until
// that index is freed or allocated again. Reference counts are kept but never destroy the object.
class FakeAdapterCommon : public IAdapterCommon
{
public:
    // What the engine answers.
    NTSTATUS checkGroupStatus = STATUS_SUCCESS;
    NTSTATUS runStatus = STATUS_SUCCESS;
    NTSTATUS sampleRateStatus = STATUS_SUCCESS;
    ULONG playPosition = 0;
    ULONG fillPosition = 0;
    std::set<ULONG> failBufferSizes;  // AllocateStreamBuffer returns null for these sizes
    NTSTATUS adapterCommonQueryStatus = STATUS_SUCCESS;  // QueryInterface for IID_IAdapterCommon

    // What the miniports did, one line per call ("Run 0", "Patch 0 -484 25 400 0", ...); the
    // position reads are counted apart.
    std::vector<std::string> calls;
    // Counted for all streams together, since the position getters ignore the stream index.
    ULONG playPositionReads = 0;
    ULONG fillPositionReads = 0;
    PVOID waveMiniport = nullptr;
    ULONG setWaveMiniportCalls = 0;
    // Keyed by stream index; an entry exists only between a successful allocation and the next
    // free or allocation for that index.
    std::map<ULONG, std::vector<UCHAR>> buffers;
    // The 1 stands for the owner of the object. MiniportTest::TearDown expects the count to be
    // back at exactly 1, so a miniport that forgets a Release shows up there.
    LONG refs = 1;

    // Swapping with an empty vector hands over the lines and clears the log in one step, so the
    // next check sees only later calls. After one RunStream(0) the first TakeCalls gives
    // "RunStream 0" and a second gives an empty list.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override
    {
        // Checked before the general case so that a test can refuse IID_IAdapterCommon while
        // IID_IUnknown still succeeds.
        if (iid == IID_IAdapterCommon && !NT_SUCCESS(adapterCommonQueryStatus))
        {
            *object = nullptr;
            return adapterCommonQueryStatus;
        }
        if (iid == IID_IUnknown || iid == IID_IAdapterCommon)
        {
            *object = static_cast<IAdapterCommon*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // Reaching 0 deletes nothing, because the fixture holds the adapter as a plain member and its
    // lifetime ends with the fixture.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

    STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT, PDEVICE_OBJECT) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(void) SetWaveMiniport(PVOID miniport) override
    {
        waveMiniport = miniport;
        // The count tells a miniport that registered null from one that never called, which the
        // pointer alone cannot do.
        setWaveMiniportCalls++;
    }
    // The reserved methods report success and leave no line in calls.
    STDMETHODIMP_(NTSTATUS) Reserved5(ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved6(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved7(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved8(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved9(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved10(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved11(ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved12(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved13(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return STATUS_SUCCESS; }

    STDMETHODIMP_(NTSTATUS) SetSampleRate(ULONG index, ULONG rate) override
    {
        Log("SetSampleRate " + std::to_string(index) + " " + std::to_string(rate));
        return sampleRateStatus;
    }
    STDMETHODIMP_(NTSTATUS) StartTransfers(ULONG index) override
    {
        Log("StartTransfers " + std::to_string(index));
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(PVOID) AllocateStreamBuffer(ULONG index, ULONG size) override
    {
        Log("AllocateStreamBuffer " + std::to_string(index) + " " + std::to_string(size));
        // Like the adapter, the old buffer goes first, whether or not the new one can be had.
        buffers.erase(index);
        // The size must match exactly: with 4096 in the set, a request for 4096 fails and one for
        // 2048 succeeds. The attempt is already logged by now, and the index is left without a
        // buffer.
        if (failBufferSizes.count(size) != 0)
        {
            return nullptr;
        }
        // Zero-filled memory. Map entries do not move, so allocating for another index leaves this
        // pointer valid. A size of 0 gives an empty vector, whose data() may be null.
        buffers[index].assign(size, 0);
        return buffers[index].data();
    }
    STDMETHODIMP_(void) FreeStreamBuffer(ULONG index) override
    {
        Log("FreeStreamBuffer " + std::to_string(index));
        buffers.erase(index);
    }
    STDMETHODIMP_(void) SetStreamBufferSize(ULONG index, ULONG size) override
    {
        // Only logged: the vector in buffers keeps the size it was allocated with.
        Log("SetStreamBufferSize " + std::to_string(index) + " " + std::to_string(size));
    }
    STDMETHODIMP_(NTSTATUS) RunStream(ULONG index) override
    {
        Log("RunStream " + std::to_string(index));
        return runStatus;
    }
    STDMETHODIMP_(void) StopStream(ULONG index) override { Log("StopStream " + std::to_string(index)); }
    STDMETHODIMP_(void) PauseStream(ULONG index) override { Log("PauseStream " + std::to_string(index)); }
    STDMETHODIMP_(ULONG) GetPlayPosition(ULONG) override
    {
        playPositionReads++;
        return playPosition;
    }
    STDMETHODIMP_(ULONG) GetFillPosition(ULONG) override
    {
        fillPositionReads++;
        return fillPosition;
    }
    STDMETHODIMP_(void) PatchInFlightData(ULONG index, LONG distance, ULONG frameOffset, ULONG bytes,
                                          BOOLEAN silence) override
    {
        // The distance is signed and keeps its minus sign. The BOOLEAN is promoted to an integer,
        // so silence is logged as a digit and not as a raw character.
        Log("PatchInFlightData " + std::to_string(index) + " " + std::to_string(distance) + " " +
            std::to_string(frameOffset) + " " + std::to_string(bytes) + " " + std::to_string(silence));
    }
    STDMETHODIMP_(void) SetWritePosition(ULONG index, ULONG offset) override
    {
        Log("SetWritePosition " + std::to_string(index) + " " + std::to_string(offset));
    }
    STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(ULONG, ULONG) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) CheckStreamGroup(ULONG index) override
    {
        Log("CheckStreamGroup " + std::to_string(index));
        return checkGroupStatus;
    }

private:
    void Log(std::string line) { calls.push_back(std::move(line)); }
};

#endif /* TESTS_MINIPORTS_FAKEADAPTER_H */
