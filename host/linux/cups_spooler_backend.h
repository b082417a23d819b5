// The spooler behind the printer channel on Linux: CUPS, through libcups.
#pragma once

#include "host/common/spooler_backend.h"

namespace pos {

class CupsSpoolerBackend final : public SpoolerBackend {
 public:
  // A listing gives up on a spooler that keeps it waiting longer than this.
  explicit CupsSpoolerBackend(std::chrono::milliseconds listWaitLimit = std::chrono::seconds(8))
      : listWaitLimit_(listWaitLimit) {}

  std::string idPrefix() const override { return "cups:"; }
  std::vector<SpoolerPrinter> listPrinters() override;
  SpoolerPrintFailure printRaw(const std::string& printerName, std::span<const uint8_t> bytes,
                               std::chrono::milliseconds waitLimit) override;

 private:
  std::chrono::milliseconds listWaitLimit_;
};

}  // namespace pos
