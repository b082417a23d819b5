// What the printer channel needs of the operating system's print spooler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "embedding/channels/standard_codec.h"

namespace pos {

struct SpoolerPrinter {
  std::string name;            // UTF-8; empty when the spooler's name could not be converted
  std::string connectionType;  // "usb", "network" or "local"
  bool isDefault = false;
  bool isAvailable = false;
  std::string status;  // "offline", "paused", "error", "processing" or "idle"
};

enum class SpoolerPrintFailure { none, printerNotAvailable, jobStartFailed, writeFailed };

class SpoolerBackend {
 public:
  virtual ~SpoolerBackend() = default;
  // The prefix of the printer ids this spooler hands out.
  virtual std::string idPrefix() const = 0;
  // In the spooler's order; empty when it lists none or cannot be read. A spooler that
  // can bound its waits gives up once `timeLimit` has passed.
  virtual std::vector<SpoolerPrinter> listPrinters(std::chrono::milliseconds timeLimit) = 0;
  // One RAW document named "Quorvane POS receipt" holding exactly these bytes. A spooler
  // that can bound its waits gives up once `timeLimit` has passed.
  virtual SpoolerPrintFailure printRaw(const std::string& printerName,
                                       std::span<const uint8_t> bytes,
                                       std::chrono::milliseconds timeLimit) = 0;
};

// Runs spooler work and delivers its answer on the channel's thread.
class SpoolerExecutor {
 public:
  virtual ~SpoolerExecutor() = default;
  virtual void run(std::function<MethodReply()> work,
                   std::function<void(const MethodReply&)> answer) = 0;
  // Calls `callback` on the channel's thread once `delay` has passed, unless
  // the executor is gone by then.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};

// Runs the work in place: the answer is given before run() returns.
class InlineSpoolerExecutor final : public SpoolerExecutor {
 public:
  void run(std::function<MethodReply()> work,
           std::function<void(const MethodReply&)> answer) override {
    answer(work());
  }
  // Every answer is given before run() returns, so nothing is left to expire.
  void after(std::chrono::milliseconds, std::function<void()>) override {}
};

}  // namespace pos
