/*
 * pcap.cpp - USBPcap records of isochronous OUT transfers.
 *
 * Each record is a USBPcap packet header (27 bytes, packed, little-endian: header length, IRP
 * identifier, USBD status, URB function, direction flag, bus, device, endpoint, transfer type,
 * data length), the isochronous extension (start frame, packet count, error count) and one
 * descriptor per packet (offset, length, status), followed by the data.
 */
#include "pcap.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace vqxsim
{
namespace
{

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kLinkTypeUsbPcap = 249;
constexpr uint16_t kUrbFunctionIsochTransfer = 0x000A;
constexpr uint8_t kTransferIsochronous = 0;
constexpr uint8_t kInfoFromDevice = 0x01;
constexpr uint16_t kBus = 1;
constexpr uint16_t kDevice = 2;
constexpr uint8_t kEndpointOut = 0x01;
constexpr uint32_t kUsbdStatusSuccess = 0x00000000;
constexpr uint32_t kUsbdStatusIsochFailed = 0xC0000B00;
constexpr uint32_t kUsbdStatusCanceled = 0xC0010000;
constexpr size_t kBaseHeader = 27;
// 39 bytes. The descriptors follow at 12 bytes a packet, so a record of 8 packets has 39 + 96 =
// 135 bytes ahead of its data.
constexpr size_t kIsochHeader = kBaseHeader + 12;
constexpr size_t kPacketDescriptor = 12;

// Builds little-endian bytes by shifting, low half first, so neither the host's byte order nor
// struct padding gets into the file: 0xA1B2C3D4 becomes D4 C3 B2 A1.
class Writer
{
public:
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(const uint8_t* p, size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    std::vector<uint8_t>& Data() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Builds the packet in a writer of its own first, because the record header that precedes it in
// the file holds its length. The submission and the completion share the IRP identifier, which
// ties the two together.
void Record(Writer* file, uint64_t time, const WireTransfer& t, bool completion)
{
    Writer r;
    const uint32_t packets = static_cast<uint32_t>(t.packetBytes.size());
    const uint32_t dataLength = completion ? 0 : static_cast<uint32_t>(t.data.size());
    uint32_t usbdStatus = kUsbdStatusSuccess;
    if (completion && t.status != 0)
    {
        usbdStatus = t.status == static_cast<uint32_t>(STATUS_CANCELLED) ? kUsbdStatusCanceled : kUsbdStatusIsochFailed;
    }
    // The length field has 16 bits, enough for 5458 packets.
    r.U16(static_cast<uint16_t>(kIsochHeader + kPacketDescriptor * packets));
    r.U64(t.irpId);
    r.U32(usbdStatus);
    r.U16(kUrbFunctionIsochTransfer);
    r.U8(completion ? kInfoFromDevice : 0);
    r.U16(kBus);
    r.U16(kDevice);
    r.U8(kEndpointOut);
    r.U8(kTransferIsochronous);
    r.U32(dataLength);
    r.U32(t.firstFrame);
    r.U32(packets);
    r.U32(completion && usbdStatus != kUsbdStatusSuccess ? packets : 0);
    // Offsets are running sums of the packet lengths: lengths 192, 192 and 196 give 0, 192 and
    // 384. A completion lists them too, though it carries no data, and gives each packet the
    // status of the whole transfer.
    uint32_t offset = 0;
    for (uint32_t length : t.packetBytes)
    {
        r.U32(offset);
        r.U32(length);
        r.U32(completion ? usbdStatus : kUsbdStatusSuccess);
        offset += length;
    }
    if (!completion)
    {
        r.Bytes(t.data.data(), t.data.size());
    }

    // Times are in 100-ns units: 12345678 becomes 1234567 microseconds, written as 1 s and 234567
    // us.
    const uint64_t microseconds = time / 10;
    file->U32(static_cast<uint32_t>(microseconds / 1000000));
    file->U32(static_cast<uint32_t>(microseconds % 1000000));
    // Captured and original length are the same, as packets are stored whole.
    file->U32(static_cast<uint32_t>(r.Data().size()));
    file->U32(static_cast<uint32_t>(r.Data().size()));
    file->Bytes(r.Data().data(), r.Data().size());
}

}  // namespace

// Only releases the file when Close was not called. Records still queued are not written here;
// that takes Close.
UsbPcapWriter::~UsbPcapWriter()
{
    if (m_file)
    {
        fclose(m_file);
    }
}

bool UsbPcapWriter::Open(const std::string& path, std::string* error)
{
    m_path = path;
    m_file = fopen(path.c_str(), "wb");
    if (!m_file)
    {
        *error = "cannot write " + path;
        return false;
    }
    Writer header;
    header.U32(kPcapMagic);
    header.U16(2);
    header.U16(4);
    header.U32(0);       // time zone
    header.U32(0);       // accuracy
    header.U32(262144);  // snapshot length
    header.U32(kLinkTypeUsbPcap);
    // A failed header write does not fail Open; it is remembered and reported by Close.
    m_failed = fwrite(header.Data().data(), 1, header.Data().size(), m_file) != header.Data().size();
    return true;
}

void UsbPcapWriter::Add(const WireTransfer& transfer)
{
    m_transfers++;
    Writer submit;
    Record(&submit, transfer.submitTime, transfer, false);
    // The sequence number settles equal times in order of adding, so a submission stays ahead of
    // its own completion.
    m_pending.push({transfer.submitTime, m_sequence++, std::move(submit.Data())});
    if (transfer.completed)
    {
        Writer completion;
        // Keeps a completion from being stamped, and so sorted, before its submission.
        const uint64_t time = std::max(transfer.completeTime, transfer.submitTime);
        Record(&completion, time, transfer, true);
        m_pending.push({time, m_sequence++, std::move(completion.Data())});
    }
}

void UsbPcapWriter::Flush(uint64_t time)
{
    // Strictly before: a record stamped exactly `time` stays queued, since others with that stamp
    // may still be added and have to be sorted with it.
    while (m_file && !m_pending.empty() && m_pending.top().time < time)
    {
        const std::vector<uint8_t>& bytes = m_pending.top().bytes;
        // After the first failure nothing more is written, but the queue is still emptied, so
        // memory does not pile up for the rest of the run.
        m_failed = m_failed || fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size();
        m_pending.pop();
    }
}

bool UsbPcapWriter::Close(std::string* error)
{
    // The largest time lets out everything still queued.
    Flush(UINT64_MAX);
    // fclose writes out what stdio has buffered, so a full disk may show up only here.
    if (m_file && fclose(m_file) != 0)
    {
        m_failed = true;
    }
    m_file = nullptr;
    if (m_failed)
    {
        *error = "cannot write " + m_path;
        return false;
    }
    return true;
}

}  // namespace vqxsim
