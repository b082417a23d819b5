#include "host/common/printer_channel.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace pos {
namespace {

constexpr const char* kInvalidArguments = "INVALID_PRINT_JOB";
constexpr const char* kPrintFailed = "USB_PRINT_FAILED";
constexpr std::chrono::milliseconds kDefaultPrintTimeout{8000};

// The call's time limit; a missing, malformed or non-positive one is the default.
std::chrono::milliseconds printTimeout(const EncodableValue& arguments) {
  const EncodableValue* value = arguments.find("timeoutMs");
  int64_t ms = 0;
  if (value != nullptr) {
    if (const auto* small = value->as<int32_t>()) ms = *small;
    if (const auto* large = value->as<int64_t>()) ms = *large;
  }
  if (ms < 1) return kDefaultPrintTimeout;
  return std::chrono::milliseconds(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

// Whichever comes first, the spooler's outcome or the time limit, answers; the other is
// dropped. Both arrive on the channel's thread.
struct PendingCall {
  PendingCall(std::shared_ptr<MethodResult> result, std::chrono::milliseconds timeLimit)
      : result(std::move(result)), deadline(std::chrono::steady_clock::now() + timeLimit) {}
  void answer(const MethodReply& reply) {
    if (!settled.exchange(true)) result->reply(reply);
  }
  // What is left of the call's time when the worker gets to it (it may have waited behind
  // other calls); none once the call is answered.
  std::chrono::milliseconds timeLeft() const {
    if (settled) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  }

  std::shared_ptr<MethodResult> result;
  const std::chrono::steady_clock::time_point deadline;
  // Also read by the worker, which skips a call that is already answered.
  std::atomic<bool> settled{false};
};

EncodableValue printerEntry(const SpoolerPrinter& printer, const std::string& prefix) {
  return EncodableMap{
      {"id", prefix + printer.name},
      {"name", printer.name},
      {"connectionType", printer.connectionType},
      {"isDefault", printer.isDefault},
      {"isAvailable", printer.isAvailable},
      {"status", printer.status},
  };
}

const char* failureCode(SpoolerPrintFailure failure) {
  switch (failure) {
    case SpoolerPrintFailure::printerNotAvailable:
      return "printer_not_available";
    case SpoolerPrintFailure::jobStartFailed:
      return "print_job_start_failed";
    case SpoolerPrintFailure::writeFailed:
      return "print_write_failed";
    case SpoolerPrintFailure::none:
      break;
  }
  return "";
}

void systemPrinters(std::shared_ptr<MethodResult> result, SpoolerBackend& backend,
                    SpoolerExecutor& executor, std::chrono::milliseconds timeLimit) {
  auto pending = std::make_shared<PendingCall>(std::move(result), timeLimit);
  executor.run(
      [&backend, pending] {
        EncodableList list;
        const auto left = pending->timeLeft();
        if (left.count() <= 0) return MethodReply::success(std::move(list));
        const std::string prefix = backend.idPrefix();
        for (const auto& printer : backend.listPrinters(left))
          list.push_back(printerEntry(printer, prefix));
        return MethodReply::success(std::move(list));
      },
      [pending](const MethodReply& reply) { pending->answer(reply); });
  // A spooler that cannot be read in time lists nothing.
  executor.after(timeLimit, [pending] { pending->answer(MethodReply::success(EncodableList{})); });
}

void printUsbEscPos(const EncodableValue& arguments, std::shared_ptr<MethodResult> result,
                    SpoolerBackend& backend, SpoolerExecutor& executor) {
  if (!arguments.is<EncodableMap>()) {
    result->error(kInvalidArguments, "Print arguments are required.");
    return;
  }
  const EncodableValue* deviceId = arguments.find("deviceId");
  const EncodableValue* bytes = arguments.find("bytes");
  if (deviceId == nullptr || bytes == nullptr) {
    result->error(kInvalidArguments, "Printer and bytes are required.");
    return;
  }
  const auto* id = deviceId->as<std::string>();
  const auto* data = bytes->as<std::vector<uint8_t>>();
  if (id == nullptr || data == nullptr) {
    result->error(kInvalidArguments, "Printer and bytes are invalid.");
    return;
  }
  // An id that is not well-formed UTF-8 names no printer.
  std::string name = standard_codec::isValidUtf8(*id) ? *id : std::string();
  const std::string prefix = backend.idPrefix();
  if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  if (name.empty() || name.find('\0') != std::string::npos || data->empty() ||
      data->size() > std::numeric_limits<uint32_t>::max()) {
    result->error(kPrintFailed, "invalid_print_job");
    return;
  }
  const auto timeout = printTimeout(arguments);
  auto pending = std::make_shared<PendingCall>(std::move(result), timeout);
  // The bytes belong to this call: the work keeps its own copy.
  executor.run(
      [&backend, pending, name = std::move(name), copy = *data] {
        // A print whose time ran out while it waited is never sent.
        const auto left = pending->timeLeft();
        if (left.count() <= 0) return MethodReply::error(kPrintFailed, "print_timeout");
        const auto failure = backend.printRaw(name, copy, left);
        if (failure == SpoolerPrintFailure::none) return MethodReply::success();
        // Given up at the time limit, perhaps with the job half handed over: it may print.
        if (std::chrono::steady_clock::now() >= pending->deadline)
          return MethodReply::error(kPrintFailed, "print_timeout");
        return MethodReply::error(kPrintFailed, failureCode(failure));
      },
      [pending](const MethodReply& reply) { pending->answer(reply); });
  // A job that timed out may still print: the caller cannot tell.
  executor.after(timeout,
                 [pending] { pending->answer(MethodReply::error(kPrintFailed, "print_timeout")); });
}

}  // namespace

PrinterChannel::PrinterChannel(const KestrinEmbedderApi* api, KestrinMessengerRef messenger,
                               SpoolerBackend& backend, SpoolerExecutor& executor,
                               std::chrono::milliseconds listTimeLimit)
    : channel_(api, messenger, kPrinterChannelName) {
  channel_.setMethodCallHandler([&backend, &executor, listTimeLimit](
                                    const MethodCall& call, std::unique_ptr<MethodResult> result) {
    handle(call, std::shared_ptr<MethodResult>(std::move(result)), backend, executor,
           listTimeLimit);
  });
}

void PrinterChannel::handle(const MethodCall& call, std::shared_ptr<MethodResult> result,
                            SpoolerBackend& backend, SpoolerExecutor& executor,
                            std::chrono::milliseconds listTimeLimit) {
  if (call.method == "systemPrinters") {
    systemPrinters(std::move(result), backend, executor, listTimeLimit);
  } else if (call.method == "printUsbEscPos") {
    printUsbEscPos(call.arguments, std::move(result), backend, executor);
  } else {
    result->notImplemented();
  }
}

}  // namespace pos
