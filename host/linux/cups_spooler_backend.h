// The spooler behind the printer channel on Linux: CUPS, through libcups.
#pragma once

#include "host/common/spooler_backend.h"

namespace pos {

class CupsSpoolerBackend final : public SpoolerBackend {
 public:
  std::string idPrefix() const override { return "cups:"; }
  std::vector<SpoolerPrinter> listPrinters() override;
  SpoolerPrintFailure printRaw(const std::string& printerName,
                               std::span<const uint8_t> bytes) override;
};

}  // namespace pos
