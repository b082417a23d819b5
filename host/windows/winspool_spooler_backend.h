// The printers of the Windows print spooler, reached through winspool.
#pragma once

#include "host/common/spooler_backend.h"

namespace pos {

inline constexpr const char* kWindowsSpoolerIdPrefix = "windows:spooler:";

class WinspoolSpoolerBackend final : public SpoolerBackend {
 public:
  std::string idPrefix() const override { return kWindowsSpoolerIdPrefix; }
  // winspool has no bound on its waits: the channel's time limits answer for it.
  std::vector<SpoolerPrinter> listPrinters(std::chrono::milliseconds) override;
  SpoolerPrintFailure printRaw(const std::string& printerName, std::span<const uint8_t> bytes,
                               std::chrono::milliseconds) override;
};

}  // namespace pos
