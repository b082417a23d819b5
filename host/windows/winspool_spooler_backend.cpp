#include "host/windows/winspool_spooler_backend.h"

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <limits>

#include "host/common/spooler_status.h"
#include "host/windows/utf_conversion.h"

namespace pos {
namespace {

// A spooler text as UTF-8; one that cannot be converted becomes empty.
std::string spoolerText(const wchar_t* text) {
  if (text == nullptr) return {};
  return utf8FromUtf16(text).value_or(std::string());
}

// The user's default printer; empty when there is none or it cannot be read.
std::wstring defaultPrinterName() {
  DWORD length = 0;
  GetDefaultPrinterW(nullptr, &length);
  if (length == 0) return {};
  std::wstring name(length, L'\0');
  if (!GetDefaultPrinterW(name.data(), &length)) return {};
  name.resize(std::min<size_t>(length, name.size()));
  if (!name.empty() && name.back() == L'\0') name.pop_back();
  return name;
}

// The local and connected printers at level 2, in the spooler's order; none
// when the spooler lists none or cannot be read.
struct SpoolerListing {
  std::vector<BYTE> buffer;
  DWORD count = 0;

  std::span<const PRINTER_INFO_2W> records() const {
    return {reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data()), count};
  }
};

SpoolerListing enumerateSpoolerPrinters() {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  SpoolerListing listing;
  DWORD needed = 0;
  DWORD returned = 0;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return listing;
  // operator new's alignment suits the PRINTER_INFO_2W records the spooler writes.
  listing.buffer.resize(needed);
  if (!EnumPrintersW(flags, nullptr, 2, listing.buffer.data(), needed, &needed, &returned)) {
    return {};
  }
  listing.count = returned;
  return listing;
}

// The spooler's own name of a printer it lists, matched as Windows matches
// printer names (ignoring case); empty when it lists no such printer.
std::wstring listedPrinterName(const std::wstring& name) {
  const SpoolerListing listing = enumerateSpoolerPrinters();
  for (const PRINTER_INFO_2W& record : listing.records()) {
    if (record.pPrinterName != nullptr &&
        CompareStringOrdinal(record.pPrinterName, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
      return record.pPrinterName;
    }
  }
  return {};
}

// Closes the printer on every path once it was opened.
class OpenedPrinter {
 public:
  explicit OpenedPrinter(std::wstring& name) {
    if (!OpenPrinterW(name.data(), &handle_, nullptr)) handle_ = nullptr;
  }
  ~OpenedPrinter() {
    if (handle_ != nullptr) ClosePrinter(handle_);
  }
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

std::vector<SpoolerPrinter> WinspoolSpoolerBackend::listPrinters(std::chrono::milliseconds) {
  const SpoolerListing listing = enumerateSpoolerPrinters();
  if (listing.count == 0) return {};
  const std::wstring defaultName = defaultPrinterName();
  std::vector<SpoolerPrinter> printers;
  printers.reserve(listing.count);
  for (const PRINTER_INFO_2W& record : listing.records()) {
    if (record.pPrinterName == nullptr) continue;
    SpoolerPrinter printer;
    printer.name = spoolerText(record.pPrinterName);
    printer.connectionType =
        spooler_status::connectionTypeFromPortName(spoolerText(record.pPortName));
    // Exact and case-sensitive, on the spooler's own text.
    printer.isDefault = !defaultName.empty() && defaultName == record.pPrinterName;
    printer.isAvailable = spooler_status::isAvailableFromSpoolerBits(record.Status);
    printer.status = spooler_status::statusFromSpoolerBits(record.Status);
    printers.push_back(std::move(printer));
  }
  return printers;
}

SpoolerPrintFailure WinspoolSpoolerBackend::printRaw(const std::string& printerName,
                                                     std::span<const uint8_t> bytes,
                                                     std::chrono::milliseconds) {
  // winspool has no bound on its waits: the channel's time-out answers for it.
  std::wstring name = utf16FromUtf8(printerName).value_or(std::wstring());
  if (name.empty() || name.find(L'\0') != std::wstring::npos) {
    return SpoolerPrintFailure::printerNotAvailable;
  }
  // The channel refuses longer jobs; one WritePrinter call takes a DWORD count.
  if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) {
    return SpoolerPrintFailure::writeFailed;
  }

  // Only a printer the spooler lists: a name from a printer profile must not
  // make the spooler reach out to some other print server.
  std::wstring listedName = listedPrinterName(name);
  if (listedName.empty()) return SpoolerPrintFailure::printerNotAvailable;

  OpenedPrinter printer(listedName);
  if (printer.handle() == nullptr) return SpoolerPrintFailure::printerNotAvailable;

  wchar_t documentName[] = L"Quorvane POS receipt";
  wchar_t dataType[] = L"RAW";
  DOC_INFO_1W document{};
  document.pDocName = documentName;
  document.pOutputFile = nullptr;
  document.pDatatype = dataType;
  if (StartDocPrinterW(printer.handle(), 1, reinterpret_cast<LPBYTE>(&document)) == 0) {
    return SpoolerPrintFailure::jobStartFailed;
  }
  if (!StartPagePrinter(printer.handle())) {
    EndDocPrinter(printer.handle());
    return SpoolerPrintFailure::jobStartFailed;
  }

  const DWORD size = static_cast<DWORD>(bytes.size());
  DWORD written = 0;
  // WritePrinter only reads the buffer; its parameter is not const in the API.
  const BOOL wrote =
      WritePrinter(printer.handle(), const_cast<uint8_t*>(bytes.data()), size, &written);
  EndPagePrinter(printer.handle());
  EndDocPrinter(printer.handle());
  return wrote && written == size ? SpoolerPrintFailure::none : SpoolerPrintFailure::writeFailed;
}

}  // namespace pos
