/*
 * pcap.h - a capture of the isochronous transfers in the pcap format with link type 249
 * (USBPcap), as Wireshark and tshark read USB captures made on Windows.
 */
#ifndef VQXSIM_PCAP_H
#define VQXSIM_PCAP_H

#include "scenario.h"

#include <string>

namespace vqxsim
{

// Every transfer as two records: the submission (host to device, with the packets' data) and
// its completion (device to host, no data). Time stamps are the simulated times.
bool WriteUsbPcap(const std::string& path, const ScenarioResult& result, std::string* error);

}  // namespace vqxsim

#endif /* VQXSIM_PCAP_H */
