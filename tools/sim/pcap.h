/*
 * pcap.h - a capture of the isochronous transfers in the pcap format with link type 249
 * (USBPcap), as Wireshark and tshark read USB captures made on Windows.
 */
#ifndef VQXSIM_PCAP_H
#define VQXSIM_PCAP_H

#include "scenario.h"

#include <cstdio>
#include <queue>
#include <string>
#include <vector>

namespace vqxsim
{

/*
 * Every transfer as two records: the submission (host to device, with the data its packets
 * carried on the wire) and its completion (device to host, no data). Time stamps are the
 * simulated times. Transfers are added as they finish, records go to the file in time order.
 */
class UsbPcapWriter
{
public:
    ~UsbPcapWriter();
    bool Open(const std::string& path, std::string* error);
    void Add(const WireTransfer& transfer);
    // Writes the records stamped before `time` (nothing earlier is added any more).
    void Flush(uint64_t time);
    bool Close(std::string* error);
    uint64_t Transfers() const { return m_transfers; }

private:
    struct Pending
    {
        uint64_t time;
        uint64_t sequence;
        std::vector<uint8_t> bytes;
        bool operator>(const Pending& other) const
        {
            return time != other.time ? time > other.time : sequence > other.sequence;
        }
    };
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> m_pending;
    FILE* m_file = nullptr;
    std::string m_path;
    uint64_t m_sequence = 0;
    uint64_t m_transfers = 0;
    bool m_failed = false;
};

}  // namespace vqxsim

#endif /* VQXSIM_PCAP_H */
