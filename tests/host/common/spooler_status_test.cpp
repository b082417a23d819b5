/*
 * Checks, with tables of inputs and expected answers, how printer facts from Windows and from CUPS
 * are reduced to one small vocabulary: a connection type, a status and, for the Windows bits,
 * whether the printer is available. The functions are called directly with plain values, so no
 * spooler has to run.
 */
#include "host/common/spooler_status.h"

#include <gtest/gtest.h>

namespace pos::spooler_status {
namespace {

// Upper or lower case does not matter (usb001), a serial COM port counts as usb, and a name that
// matches no known form, such as the cut-off "US" or an empty one, ends as local.
TEST(SpoolerStatus, ConnectionTypeFromWindowsPortName) {
  const std::pair<const char*, const char*> cases[] = {
      {"USB001", "usb"},       {"usb001", "usb"},
      {"COM3:", "usb"},        {"IP_192.168.1.20", "network"},
      {"WSD-1234", "network"}, {"TCPMON:", "network"},
      {"FILE:", "local"},      {"PORTPROMPT:", "local"},
      {"LPT1:", "local"},      {"US", "local"},
      {"", "local"},
  };
  for (const auto& [port, type] : cases) EXPECT_EQ(connectionTypeFromPortName(port), type) << port;
}

TEST(SpoolerStatus, StatusAndAvailabilityFromWindowsBits) {
  struct Case {
    uint32_t bits;
    const char* status;
    bool available;
  };
  // Combined bits fix the precedence: offline wins over paused and error, and paused wins over
  // printing.
  const Case cases[] = {
      {0, "idle", true},
      {kPrinting, "processing", true},
      {kPaused | kPrinting, "paused", false},
      {kPaperOut, "error", false},
      {kNotAvailable, "error", false},
      {kError, "error", false},
      {kOffline | kPaused | kError, "offline", false},
      {0x8, "idle", true},  // a pending deletion is none of the states that block printing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusFromSpoolerBits(c.bits), c.status) << c.bits;
    EXPECT_EQ(isAvailableFromSpoolerBits(c.bits), c.available) << c.bits;
  }
}

TEST(SpoolerStatus, ConnectionTypeFromCupsDeviceUri) {
  const std::pair<const char*, const char*> cases[] = {
      {"usb://EPSON/TM-T20?serial=1", "usb"},
      {"serial:/dev/ttyS0?baud=9600", "usb"},
      {"socket://10.0.0.5:9100", "network"},
      {"ipp://printer.local/ipp/print", "network"},
      {"IPPS://x/y", "network"},
      {"lpd://host/queue", "network"},
      {"dnssd://Kitchen._pdl-datastream._tcp.local/", "network"},
      {"file:///dev/null", "local"},
      {"cups-pdf:/", "local"},
      {"", "local"},
      {"no-scheme", "local"},
  };
  for (const auto& [uri, type] : cases) EXPECT_EQ(connectionTypeFromDeviceUri(uri), type) << uri;
}

TEST(SpoolerStatus, StatusFromCupsState) {
  struct Case {
    int state;
    const char* reasons;
    bool accepting;
    const char* status;
  };
  // The reasons can override the state: an offline report beats even a paused queue, and missing
  // paper is an error although its reason ends in "warning". Low toner changes nothing, while a
  // queue that accepts no jobs is an error even when idle.
  const Case cases[] = {
      {3, "none", true, "idle"},
      {4, "none", true, "processing"},
      {5, "paused", true, "paused"},
      {3, "offline-report", true, "offline"},
      {5, "paused,offline-report", true, "offline"},
      {3, "media-empty-error", true, "error"},
      {4, "media-needed-warning", true, "error"},
      {3, "toner-low-warning", true, "idle"},
      {3, "none", false, "error"},
      {3, "", true, "idle"},
  };
  for (const auto& c : cases) {
    const auto status = statusFromCupsState(c.state, c.reasons, c.accepting);
    EXPECT_EQ(status, c.status) << c.state << " " << c.reasons;
  }
}

}  // namespace
}  // namespace pos::spooler_status
