#include "host/linux/cups_spooler_backend.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/common/spooler_status.h"

namespace pos {
namespace {

constexpr const char* kDocumentName = "Quorvane POS receipt";

// libcups is opened on the first spooler call, not with the program: it brings a dozen
// libraries of its own (GnuTLS, Kerberos, Avahi) whose loading the first frame would wait for.
struct CupsLibrary {
  decltype(&::httpConnect2) httpConnect2 = nullptr;
  decltype(&::httpSetTimeout) httpSetTimeout = nullptr;
  decltype(&::httpClose) httpClose = nullptr;
  decltype(&::cupsServer) cupsServer = nullptr;
  decltype(&::ippPort) ippPort = nullptr;
  decltype(&::cupsEncryption) cupsEncryption = nullptr;
  decltype(&::cupsGetDests2) cupsGetDests2 = nullptr;
  decltype(&::cupsFreeDests) cupsFreeDests = nullptr;
  decltype(&::cupsGetOption) cupsGetOption = nullptr;
  decltype(&::cupsCreateJob) cupsCreateJob = nullptr;
  decltype(&::cupsStartDocument) cupsStartDocument = nullptr;
  decltype(&::cupsCancelJob2) cupsCancelJob2 = nullptr;
  decltype(&::cupsWriteRequestData) cupsWriteRequestData = nullptr;
  decltype(&::cupsFinishDocument) cupsFinishDocument = nullptr;
  bool loaded = false;
};

// Opened once and kept for the life of the process; without it there is no spooler to reach.
const CupsLibrary& cups() {
  static const CupsLibrary library = [] {
    CupsLibrary l;
    void* handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return l;
    bool all = true;
    const auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      all = all && function != nullptr;
    };
    bind(l.httpConnect2, "httpConnect2");
    bind(l.httpSetTimeout, "httpSetTimeout");
    bind(l.httpClose, "httpClose");
    bind(l.cupsServer, "cupsServer");
    bind(l.ippPort, "ippPort");
    bind(l.cupsEncryption, "cupsEncryption");
    bind(l.cupsGetDests2, "cupsGetDests2");
    bind(l.cupsFreeDests, "cupsFreeDests");
    bind(l.cupsGetOption, "cupsGetOption");
    bind(l.cupsCreateJob, "cupsCreateJob");
    bind(l.cupsStartDocument, "cupsStartDocument");
    bind(l.cupsCancelJob2, "cupsCancelJob2");
    bind(l.cupsWriteRequestData, "cupsWriteRequestData");
    bind(l.cupsFinishDocument, "cupsFinishDocument");
    l.loaded = all;
    return l;
  }();
  return library;
}

// A wait on the spooler wakes this often to look at the call's deadline.
constexpr double kWaitSliceSeconds = 0.1;

// A connection of its own to the spooler whose waits all end at one deadline, so that a
// daemon that stops answering frees the caller about then, however many requests the call
// makes (a listing makes several). Closed on every path.
class Connection {
 public:
  explicit Connection(std::chrono::milliseconds timeLimit)
      : deadline_(std::chrono::steady_clock::now() + timeLimit) {
    const int ms = static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(timeLimit.count(), 1, INT32_MAX));
    const CupsLibrary& api = cups();
    if (!api.loaded) return;
    http_ = api.httpConnect2(api.cupsServer(), api.ippPort(), nullptr, AF_UNSPEC,
                             api.cupsEncryption(), 1, ms, nullptr);
    if (http_ != nullptr)
      api.httpSetTimeout(http_, kWaitSliceSeconds, &Connection::keepWaiting, this);
  }
  ~Connection() {
    if (http_ != nullptr) cups().httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* get() const { return http_; }

 private:
  // libcups asks at the end of every slice: 1 waits on, 0 gives the wait up.
  static int keepWaiting(http_t*, void* self) {
    return std::chrono::steady_clock::now() < static_cast<Connection*>(self)->deadline_ ? 1 : 0;
  }

  std::chrono::steady_clock::time_point deadline_;
  http_t* http_ = nullptr;
};

// The spooler's destinations, freed on every path; none when they cannot be read.
class Destinations {
 public:
  explicit Destinations(const Connection& connection) {
    if (connection.get() != nullptr) count_ = cups().cupsGetDests2(connection.get(), &dests_);
  }
  ~Destinations() {
    if (dests_ != nullptr) cups().cupsFreeDests(count_, dests_);
  }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  std::span<cups_dest_t> all() const {
    return {dests_, static_cast<size_t>(count_ > 0 ? count_ : 0)};
  }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

std::string option(const cups_dest_t& dest, const char* name) {
  const char* value = cups().cupsGetOption(name, dest.num_options, dest.options);
  return value ? value : "";
}

}  // namespace

std::vector<SpoolerPrinter> CupsSpoolerBackend::listPrinters(std::chrono::milliseconds timeLimit) {
  std::vector<SpoolerPrinter> printers;
  const Connection connection(timeLimit);
  Destinations dests(connection);
  for (const auto& dest : dests.all()) {
    // Instances are option presets of one queue, not printers of their own.
    if (dest.name == nullptr || dest.instance != nullptr) continue;
    SpoolerPrinter printer;
    printer.name = dest.name;
    printer.isDefault = dest.is_default != 0;
    printer.connectionType =
        spooler_status::connectionTypeFromDeviceUri(option(dest, "device-uri"));
    const std::string state = option(dest, "printer-state");
    const std::string accepting = option(dest, "printer-is-accepting-jobs");
    printer.status = spooler_status::statusFromCupsState(
        state.empty() ? 3 : std::atoi(state.c_str()), option(dest, "printer-state-reasons"),
        accepting.empty() || accepting == "true" || accepting == "1");
    printer.isAvailable = spooler_status::isAvailableStatus(printer.status);
    printers.push_back(std::move(printer));
  }
  return printers;
}

SpoolerPrintFailure CupsSpoolerBackend::printRaw(const std::string& printerName,
                                                 std::span<const uint8_t> bytes,
                                                 std::chrono::milliseconds timeLimit) {
  const Connection connection(timeLimit);
  http_t* http = connection.get();
  if (http == nullptr) return SpoolerPrintFailure::printerNotAvailable;
  // Only a queue the spooler lists under exactly this name is printed to.
  bool listed = false;
  {
    Destinations dests(connection);
    for (const auto& dest : dests.all()) {
      if (dest.name != nullptr && dest.instance == nullptr && printerName == dest.name) {
        listed = true;
        break;
      }
    }
  }
  if (!listed) return SpoolerPrintFailure::printerNotAvailable;

  const CupsLibrary& api = cups();
  const int job = api.cupsCreateJob(http, printerName.c_str(), kDocumentName, 0, nullptr);
  if (job <= 0) return SpoolerPrintFailure::jobStartFailed;
  if (api.cupsStartDocument(http, printerName.c_str(), job, kDocumentName, CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    api.cupsCancelJob2(http, printerName.c_str(), job, 0);
    return SpoolerPrintFailure::jobStartFailed;
  }
  const bool written = api.cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data()),
                                                bytes.size()) == HTTP_STATUS_CONTINUE;
  // The document is finished whatever the write returned.
  const ipp_status_t finished = api.cupsFinishDocument(http, printerName.c_str());
  if (!written || finished > IPP_STATUS_OK_CONFLICTING) {
    if (!written) api.cupsCancelJob2(http, printerName.c_str(), job, 0);
    return SpoolerPrintFailure::writeFailed;
  }
  return SpoolerPrintFailure::none;
}

}  // namespace pos
