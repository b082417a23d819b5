// How spooler facts become the channel's connection types and statuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pos::spooler_status {

// Windows spooler status bits.
inline constexpr uint32_t kPaused = 0x1;
inline constexpr uint32_t kError = 0x2;
inline constexpr uint32_t kPaperOut = 0x10;
inline constexpr uint32_t kOffline = 0x80;
inline constexpr uint32_t kPrinting = 0x400;
inline constexpr uint32_t kNotAvailable = 0x1000;
inline constexpr uint32_t kUnavailableMask =
    kPaused | kError | kPaperOut | kOffline | kNotAvailable;

// From a Windows port name: "usb", "network" or "local".
std::string connectionTypeFromPortName(std::string_view portName);
// From Windows status bits; the first matching state wins.
std::string statusFromSpoolerBits(uint32_t status);
bool isAvailableFromSpoolerBits(uint32_t status);

// From a CUPS device URI's scheme.
std::string connectionTypeFromDeviceUri(std::string_view deviceUri);
// From CUPS "printer-state" (3 idle, 4 processing, 5 stopped), the comma-separated
// "printer-state-reasons" and "printer-is-accepting-jobs".
std::string statusFromCupsState(int state, std::string_view reasons, bool acceptingJobs);
inline bool isAvailableStatus(std::string_view status) {
  return status == "idle" || status == "processing";
}

}  // namespace pos::spooler_status
