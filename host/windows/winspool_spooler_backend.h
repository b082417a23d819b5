// The printers of the Windows print spooler, reached through winspool.
#pragma once

#include "host/common/spooler_backend.h"

namespace pos {

inline constexpr const char* kWindowsSpoolerIdPrefix = "windows:spooler:";

class WinspoolSpoolerBackend final : public SpoolerBackend {
 public:
  std::string idPrefix() const override { return kWindowsSpoolerIdPrefix; }
  std::vector<SpoolerPrinter> listPrinters() override;
  SpoolerPrintFailure printRaw(const std::string& printerName, std::span<const uint8_t> bytes,
                               std::chrono::milliseconds waitLimit) override;
};

}  // namespace pos
