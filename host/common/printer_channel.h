// The host's side of the channel "quorvane_pos/printer".
#pragma once

#include <chrono>
#include <memory>

#include "embedding/channels/host_method_channel.h"
#include "host/common/spooler_backend.h"

namespace pos {

inline constexpr const char* kPrinterChannelName = "quorvane_pos/printer";
// A listing not read by then answers the empty list.
inline constexpr std::chrono::milliseconds kSpoolerListTimeLimit{8000};

// Every call is answered exactly once, within its time limit (a listing's, or a print's
// "timeoutMs"): success, one of the channel's errors, or not implemented.
class PrinterChannel {
 public:
  PrinterChannel(const KestrinEmbedderApi* api, KestrinMessengerRef messenger,
                 SpoolerBackend& backend, SpoolerExecutor& executor,
                 std::chrono::milliseconds listTimeLimit = kSpoolerListTimeLimit);

  // The answer to one decoded call, as a pure function of the spooler.
  static void handle(const MethodCall& call, std::shared_ptr<MethodResult> result,
                     SpoolerBackend& backend, SpoolerExecutor& executor,
                     std::chrono::milliseconds listTimeLimit = kSpoolerListTimeLimit);

 private:
  HostMethodChannel channel_;
};

}  // namespace pos
