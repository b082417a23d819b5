// The spooler behind the printer channel on Linux: CUPS, through libcups.
#pragma once

#include "host/common/spooler_backend.h"

namespace pos {

// Every call has a connection of its own whose waits end at the call's time limit, so a
// daemon that stops answering frees the caller about then.
class CupsSpoolerBackend final : public SpoolerBackend {
 public:
  std::string idPrefix() const override { return "cups:"; }
  std::vector<SpoolerPrinter> listPrinters(std::chrono::milliseconds timeLimit) override;
  SpoolerPrintFailure printRaw(const std::string& printerName, std::span<const uint8_t> bytes,
                               std::chrono::milliseconds timeLimit) override;
};

}  // namespace pos
