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

// Whichever comes first, the spooler's outcome or the time-out, answers; the
// other is dropped. Both arrive on the channel's thread.
struct PendingPrint {
  explicit PendingPrint(std::shared_ptr<MethodResult> result) : result(std::move(result)) {}
  void answer(const MethodReply& reply) {
    if (!settled.exchange(true)) result->reply(reply);
  }
  std::shared_ptr<MethodResult> result;
  // Also read by the worker, which skips a print whose time is already up.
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
                    SpoolerExecutor& executor) {
  executor.run(
      [&backend] {
        EncodableList list;
        const std::string prefix = backend.idPrefix();
        for (const auto& printer : backend.listPrinters())
          list.push_back(printerEntry(printer, prefix));
        return MethodReply::success(std::move(list));
      },
      [result](const MethodReply& reply) { result->reply(reply); });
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
  auto pending = std::make_shared<PendingPrint>(std::move(result));
  // The bytes belong to this call: the work keeps its own copy.
  executor.run(
      [&backend, pending, timeout, name = std::move(name), copy = *data] {
        if (pending->settled) return MethodReply::error(kPrintFailed, "print_timeout");
        const auto failure = backend.printRaw(name, copy, timeout);
        if (failure == SpoolerPrintFailure::none) return MethodReply::success();
        return MethodReply::error(kPrintFailed, failureCode(failure));
      },
      [pending](const MethodReply& reply) { pending->answer(reply); });
  // A job that timed out may still print: the caller cannot tell.
  executor.after(timeout,
                 [pending] { pending->answer(MethodReply::error(kPrintFailed, "print_timeout")); });
}

}  // namespace

PrinterChannel::PrinterChannel(const KestrinEmbedderApi* api, KestrinMessengerRef messenger,
                               SpoolerBackend& backend, SpoolerExecutor& executor)
    : channel_(api, messenger, kPrinterChannelName) {
  channel_.setMethodCallHandler(
      [&backend, &executor](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handle(call, std::shared_ptr<MethodResult>(std::move(result)), backend, executor);
      });
}

void PrinterChannel::handle(const MethodCall& call, std::shared_ptr<MethodResult> result,
                            SpoolerBackend& backend, SpoolerExecutor& executor) {
  if (call.method == "systemPrinters") {
    systemPrinters(std::move(result), backend, executor);
  } else if (call.method == "printUsbEscPos") {
    printUsbEscPos(call.arguments, std::move(result), backend, executor);
  } else {
    result->notImplemented();
  }
}

}  // namespace pos
