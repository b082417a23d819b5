/*
 * Turns a queued task into bytes for one chosen printer and wraps them in a job that the caller
 * opens, sends and closes. Preparation loads the settings, picks the profile, decodes the
 * document, replaces what the printer cannot encode with rasters, and encodes the result, all
 * before a connection is opened. The job carries its own copy of the profile, bytes and callbacks.
 * A failed open is reported as a preflight failure, while a failed send passes on the original
 * error, so the two can be told apart. Raw bytes and test pages skip the job and go straight to
 * the print service.
 */
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/escpos_json_text.h"
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"
#include "apps/pos/shared/printing/data/escpos_text_rasterizer.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"

namespace pos {

namespace {

using nlohmann::ordered_json;
using PrinterProfile = NetworkESCPOSPrinterProfile;

constexpr qint64 kAdapterDefaultTimeoutMs = 8000;
constexpr const char* kConnectFailedCode = "PRINTER_CONNECT_FAILED";

// Zero and negative timeouts count as unset: 0 becomes 8000, while 1 is kept as it is.
qint64 printTimeout(qint64 timeoutMs) {
  return timeoutMs < 1 ? kAdapterDefaultTimeoutMs : timeoutMs;
}

// The print payload of a task: its member "payload" when that is an object, else the whole
// object; anything that is not an object is an empty payload.
ordered_json taskPayload(const QString& payloadJson) {
  auto parsed = posParseJson(payloadJson.toUtf8());
  if (!parsed || !parsed->is_object()) return ordered_json::object();
  const auto inner = parsed->find("payload");
  if (inner != parsed->end() && inner->is_object()) return *inner;
  return std::move(*parsed);
}

// Used only to word the error when no profile matches. The id is consulted when the name member is
// absent, not when it is blank.
QString targetPrinterName(const ordered_json& payload) {
  const auto name = payload.find("printer_name");
  if (name != payload.end()) return posTrim(escposJsonText(*name));
  const auto id = payload.find("printer_id");
  return id == payload.end() ? QString() : posTrim(escposJsonText(*id));
}

// Strict on type: for an expected 5, neither 5.0 nor the string "5" passes, and a missing key
// fails as well.
bool isExactInteger(const ordered_json& object, const char* key, qint64 expected) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() && it->get<qint64>() == expected;
}

bool isExactText(const ordered_json& object, const char* key, const QString& expected) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() &&
         QString::fromStdString(it->get<std::string>()) == expected;
}

// Missing, non-string and empty values all come back empty, so the caller needs a single isEmpty()
// check.
QString nonEmptyText(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// Needs a non-null exception, since it is rethrown here to sort it by type. The typed handlers
// must stay ahead of the catch-all, which would otherwise give every error the general connect
// code.
POSPrintPreflightException posPreflightFailureFor(std::exception_ptr error,
                                                  const PrinterProfile& profile) {
  QString code;
  QString message;
  try {
    std::rethrow_exception(error);
  } catch (const PosChannelError& e) {
    code = posTrim(e.code()).isEmpty() ? QString::fromLatin1(kConnectFailedCode) : e.code();
    // A host error without a message shows its code instead; if that is blank too, the generic
    // sentence below takes over.
    message = posTrim(e.message()).isEmpty() ? e.code() : e.message();
  } catch (const POSPrinterTimeoutError& e) {
    code = QStringLiteral("PRINTER_CONNECT_TIMEOUT");
    message = e.message();
  } catch (const PosUnsupportedError& e) {
    code = QStringLiteral("PRINTER_TRANSPORT_UNSUPPORTED");
    message = e.message();
  } catch (...) {
    code = QString::fromLatin1(kConnectFailedCode);
    message = posPrinterErrorText(std::current_exception());
  }
  message = posTrim(message);
  if (message.isEmpty()) message = QStringLiteral("The printer is not reachable.");
  message = posTruncateUtf16(message, 400);
  const QString stage = profile.connectionType == POSPrinterConnectionType::usb
                            ? QStringLiteral("preflight")
                            : QStringLiteral("connect");
  return POSPrintPreflightException(stage, posCleanPrinterFailureCode(code), message);
}

namespace {

// The profile is taken by value, so the coroutine frame keeps it across the wait; the service is a
// reference and must outlive the task. Unlike printBytesWith, this passes the timeout on
// unchanged, so the caller applies the default first.
QCoro::Task<std::unique_ptr<PrinterPrintSession>> openSessionFor(PrinterPrintService& service,
                                                                 PrinterProfile profile,
                                                                 qint64 timeoutMs) {
  switch (profile.connectionType) {
    case POSPrinterConnectionType::usb: {
      auto opening = service.openEscPosUsb(profile.usbDeviceId, timeoutMs);
      co_return co_await opening;
    }
    case POSPrinterConnectionType::bluetooth: {
      auto opening = service.openEscPosBluetooth(profile.bluetoothAddress, timeoutMs);
      co_return co_await opening;
    }
    case POSPrinterConnectionType::network:
      // Leaves the switch for the TCP call below, which also trims the host as it was entered in
      // the settings.
      break;
  }
  auto opening = service.openEscPosTcp(posTrim(profile.host), profile.port, timeoutMs);
  co_return co_await opening;
}

QCoro::Task<void> printBytesWith(PrinterPrintService& service, QByteArray bytes,
                                 PrinterProfile profile, qint64 timeoutMs) {
  // The default is applied here, so callers hand over the timeout just as they have it.
  const qint64 timeout = printTimeout(timeoutMs);
  switch (profile.connectionType) {
    case POSPrinterConnectionType::usb: {
      auto printing = service.printEscPosUsb(std::move(bytes), profile.usbDeviceId, timeout);
      co_await printing;
      co_return;
    }
    case POSPrinterConnectionType::bluetooth: {
      auto printing =
          service.printEscPosBluetooth(profile.bluetoothAddress, std::move(bytes), timeout);
      co_await printing;
      co_return;
    }
    case POSPrinterConnectionType::network:
      break;
  }
  auto printing =
      service.printEscPosTcp(std::move(bytes), posTrim(profile.host), profile.port, timeout);
  co_await printing;
}

// Raised when the task's own payload does not fit the loaded settings scope; the next helper
// covers stored routes or a current scope that no longer agree.
PosStateError fiscalPairingChanged() {
  return PosStateError(QStringLiteral("Original fiscal printer pairing changed"));
}
PosStateError fiscalInstallationChanged() {
  return PosStateError(QStringLiteral("Original fiscal printer installation changed"));
}

}  // namespace

QString posPrinterErrorText(std::exception_ptr error) {
  try {
    // The error must not be null: rethrowing an empty exception_ptr is undefined. The terminal's
    // own types come before std::exception so that their message is used rather than what().
    std::rethrow_exception(error);
  } catch (const PosError& e) {
    return e.message();
  } catch (const POSPrintPreflightException& e) {
    return e.errorMessage();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

QString posCleanPrinterFailureCode(const QString& code) {
  static const QRegularExpression outside(QStringLiteral("[^A-Z0-9_.-]+"));
  // Upper-casing has to come before the replacement, or lower-case letters would be turned into
  // underscores. For example, "usb: no paper" becomes "USB: NO PAPER" and then "USB_NO_PAPER".
  QString cleaned = posTrim(code).toUpper();
  cleaned.replace(outside, QStringLiteral("_"));
  if (cleaned.isEmpty() || cleaned.size() > 64) return QString::fromLatin1(kConnectFailedCode);
  return cleaned;
}

// One task's bytes for one profile; the session lives from a successful open to close.
class NetworkESCPOSPrintAdapter::PreparedJob final : public POSPreparedPrintJob {
 public:
  // Copies what it needs out of the options and shares ownership of the service, so the job holds
  // no reference back to the adapter.
  PreparedJob(const Options& options, PrinterProfile profile, qint64 timeoutMs, QByteArray bytes)
      : service_(options.printService),
        onHealthy_(options.onPrinterHealthy),
        onFailure_(options.onPrinterFailure),
        profile_(std::move(profile)),
        timeoutMs_(timeoutMs),
        bytes_(std::move(bytes)) {}

  // Does nothing while a session is already held. On failure the health callback gets the original
  // error and the caller the converted one; session_ stays empty, so open can be tried again.
  QCoro::Task<void> open() override {
    if (session_) co_return;
    std::exception_ptr error;
    try {
      auto opening = openSessionFor(*service_, profile_, printTimeout(timeoutMs_));
      session_ = co_await opening;
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) co_return;
    if (onFailure_) onFailure_(profile_.id, error);
    throw posPreflightFailureFor(error, profile_);
  }

  // Writes to the open session, or without one goes through the service's one-call printing, so
  // send also works when open was not called. bytes_ is passed as a copy and stays intact. Success
  // is reported to the health callback here and not on open.
  QCoro::Task<void> send() override {
    std::exception_ptr error;
    try {
      if (session_) {
        auto writing = session_->write(bytes_);
        co_await writing;
      } else {
        auto printing = printBytesWith(*service_, bytes_, profile_, timeoutMs_);
        co_await printing;
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) {
      if (onHealthy_) onHealthy_(profile_.id);
      co_return;
    }
    // No preflight failure here: the bytes may already be on paper.
    if (onFailure_) onFailure_(profile_.id, error);
    std::rethrow_exception(error);
  }

  QCoro::Task<void> close() override {
    // Emptied before the wait, so a second close returns at once, and the session object is
    // destroyed at the end even when closing throws.
    std::unique_ptr<PrinterPrintSession> session = std::move(session_);
    if (!session) co_return;
    auto closing = session->close();
    co_await closing;
  }

 private:
  std::shared_ptr<PrinterPrintService> service_;
  std::function<void(const QString&)> onHealthy_;
  std::function<void(const QString&, std::exception_ptr)> onFailure_;
  PrinterProfile profile_;
  qint64 timeoutMs_;
  QByteArray bytes_;
  // Null before open, after a failed open and from the start of close; the other methods decide by
  // this alone.
  std::unique_ptr<PrinterPrintSession> session_;
};

// The encoder reads the clock from options_, not from the moved-from parameter, which relies on
// options_ being declared before encoder_ in the class.
NetworkESCPOSPrintAdapter::NetworkESCPOSPrintAdapter(Options options)
    : options_(std::move(options)), encoder_(options_.clock) {
  // Checked once here, so the other methods dereference both pointers without a test.
  if (!options_.preferences || !options_.printService)
    throw PosArgumentError(QStringLiteral("The print adapter needs its settings and printers."));
}

NetworkESCPOSPrintAdapter::~NetworkESCPOSPrintAdapter() = default;

QCoro::Task<bool> NetworkESCPOSPrintAdapter::isAvailable() {
  // Settings are loaded anew on each call, so a change made in between is seen.
  auto loading = NetworkESCPOSPrinterSettings::load(options_.preferences);
  const NetworkESCPOSPrinterSettings settings = co_await loading;
  co_return settings.enabled();
}

QCoro::Task<QString> NetworkESCPOSPrintAdapter::unavailableReason() {
  auto checking = isAvailable();
  const bool available = co_await checking;
  co_return available ? QString() : QString::fromLatin1(kPosNoPrinterConfiguredText);
}

// A supplied loader takes over completely; the configured profiles are read only without one.
QCoro::Task<std::set<qint64>> NetworkESCPOSPrintAdapter::readyPrinterIds() {
  if (options_.readyPrinterIdsLoader) {
    auto loading = options_.readyPrinterIdsLoader();
    co_return co_await loading;
  }
  auto loading = NetworkESCPOSPrinterSettings::load(options_.preferences);
  const NetworkESCPOSPrinterSettings settings = co_await loading;
  std::set<qint64> ids;
  for (const PrinterProfile& profile : settings.profiles) {
    if (!profile.canPrint()) continue;
    bool ok = false;
    // Ids are text in the settings but numbers here: "12" becomes 12, while "kitchen", "0" and
    // negative values are left out. Such a profile can still be picked for a job by other means.
    const qint64 id = posTrim(profile.id).toLongLong(&ok, 10);
    if (ok && id > 0) ids.insert(id);
  }
  co_return ids;
}

// Finds the one printer a fiscal record may go to, and throws rather than falling back to another.
// Both parameters are references held across waits, so the caller must keep them alive;
// preparePrintJob does so by awaiting with them as its own locals.
QCoro::Task<PrinterProfile> NetworkESCPOSPrintAdapter::fiscalProfile(
    const NetworkESCPOSPrinterSettings& settings, const ordered_json& payload) {
  const auto scopeMember = payload.find("fiscal_printer_scope");
  if (scopeMember == payload.end() || !scopeMember->is_object() || !settings.scope ||
      settings.scope->isEmpty())
    throw fiscalPairingChanged();
  const POSPrinterSettingsScope scope = *settings.scope;
  const ordered_json& fiscal = *scopeMember;
  const QString generation = nonEmptyText(fiscal, "installation_generation");
  const auto printerId = payload.find("printer_id");
  const auto paper = payload.find("paper_width_mm");
  // All members must match exactly, and any mismatch gives the same error. The ids must be JSON
  // integers, while the paper width is compared as a double, so both 80 and 80.0 pass.
  if (!isExactText(fiscal, "base_url", scope.baseUrl) ||
      !isExactInteger(fiscal, "restaurant_id", scope.restaurantId) ||
      !isExactInteger(fiscal, "terminal_id", scope.terminalId) || generation.isEmpty() ||
      printerId == payload.end() || !printerId->is_string() || paper == payload.end() ||
      !paper->is_number() || paper->get<double>() != 80)
    throw fiscalPairingChanged();
  auto loadingRoutes = POSFiscalReceiptRoutes::load(options_.preferences);
  const POSFiscalReceiptRoutes routes = co_await loadingRoutes;
  // The stored routes must be complete and belong to the same scope and installation generation as
  // the task; an older generation stops the print.
  if (!routes.complete || !(routes.scope == scope) || routes.generation != generation)
    throw fiscalInstallationChanged();
  // The scope is read once more because the settings were loaded before earlier waits, during
  // which the terminal may have been switched to another scope.
  auto readingScope = POSPrinterSettingsScope::current(options_.preferences);
  const POSPrinterSettingsScope current = co_await readingScope;
  if (!(current == scope)) throw fiscalInstallationChanged();
  const auto profile = settings.profileById(QString::fromStdString(printerId->get<std::string>()));
  // The width is checked on the local profile as well, since the earlier test covered only what
  // the payload claims.
  if (!profile || !profile->canPrint() || profile->paperWidth != POSPrinterPaperWidth::mm80)
    throw PosStateError(QStringLiteral("Exact enabled 80mm fiscal printer is required"));
  co_return *profile;
}

// Opens no connection, so a failure here means nothing has been sent. These errors leave as they
// are, without the preflight conversion that open applies.
QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> NetworkESCPOSPrintAdapter::preparePrintJob(
    POSLocalQueueTask task) {
  auto loading = NetworkESCPOSPrinterSettings::load(options_.preferences);
  const NetworkESCPOSPrinterSettings settings = co_await loading;
  const ordered_json payload = taskPayload(task.payloadJson);
  std::optional<PrinterProfile> profile;
  // Fiscal records bypass the general profile matching, which is not bound to the task's scope and
  // generation checks.
  if (task.entityType == QLatin1String("original_fiscal_record")) {
    auto choosing = fiscalProfile(settings, payload);
    profile = co_await choosing;
  } else {
    profile = settings.resolveProfileForPayload(payload);
    if (!profile) {
      const QString name = targetPrinterName(payload);
      throw PosStateError(name.isEmpty()
                              ? QStringLiteral("No local printer matches this print job.")
                              : QStringLiteral("Target printer \"") + name +
                                    QStringLiteral("\" is not configured or is unavailable on "
                                                   "this terminal."));
    }
  }
  const int paperMm = posPrinterPaperWidthMm(profile->paperWidth);
  const ESCPOSPrinterDocument document = ESCPOSPrintPayloadDecoder::documentFromTask(task);
  // Must run before encoding, because it swaps logos and text the encoder cannot carry for rasters
  // sized to this paper width.
  auto resolving = resolveDocumentForPrinting(document, paperMm);
  const ESCPOSPrinterDocument resolved = co_await resolving;
  QByteArray bytes = encoder_.encodeDocument(resolved, paperMm);
  // The job keeps the profile, timeout and bytes as they are now; later changes to the settings do
  // not reach it.
  std::unique_ptr<POSPreparedPrintJob> job =
      std::make_unique<PreparedJob>(options_, *profile, settings.timeoutMs, std::move(bytes));
  co_return job;
}

// Sends in one call without a prepared job, so neither health callback runs and errors reach the
// caller unconverted.
QCoro::Task<void> NetworkESCPOSPrintAdapter::printBytes(QByteArray bytes, PrinterProfile profile,
                                                        qint64 timeoutMs) {
  auto printing =
      printBytesWith(*options_.printService, std::move(bytes), std::move(profile), timeoutMs);
  co_await printing;
}

QCoro::Task<void> NetworkESCPOSPrintAdapter::printTestPage(PrinterProfile profile,
                                                           QString terminalLabel) {
  auto loading = NetworkESCPOSPrinterSettings::load(options_.preferences);
  // Loaded for the timeout only; the profile to test comes from the caller and need not match a
  // saved one.
  const NetworkESCPOSPrinterSettings settings = co_await loading;
  if (!profile.canPrint()) {
    auto reasoning = unavailableReason();
    QString reason = co_await reasoning;
    // Another printer may print: the reason is then empty, and a failure never is.
    if (reason.isEmpty()) reason = QStringLiteral("Printer configuration is no longer available.");
    throw PosStateError(reason);
  }
  const int paperMm = posPrinterPaperWidthMm(profile.paperWidth);
  auto resolving =
      resolveDocumentForPrinting(encoder_.testPageDocument(paperMm, terminalLabel), paperMm);
  const ESCPOSPrinterDocument page = co_await resolving;
  auto printing =
      printBytes(encoder_.encodeDocument(page, paperMm), std::move(profile), settings.timeoutMs);
  co_await printing;
}

// Gives nothing on any failure instead of throwing. The block is a reference used across waits, so
// the caller has to keep it alive, as the loop in resolveDocumentForPrinting does with its copy.
QCoro::Task<std::optional<ESCPOSRasterImage>> NetworkESCPOSPrintAdapter::logoFor(
    const ESCPOSDocumentBlock& block) {
  // The width belongs to the key because the raster is made for it: one logo at 200 and at 300
  // dots is fetched and kept twice.
  const QString key = block.imageUrl + QLatin1Char('#') + QString::number(block.imageWidthDots);
  const auto cached = logos_.constFind(key);
  if (cached != logos_.constEnd()) {
    const ESCPOSRasterImage kept = *cached;
    co_return kept;
  }
  try {
    auto fetching = posFetchReceiptLogo(block.imageUrl, options_.logos);
    QByteArray body = co_await fetching;
    auto decoding = posDecodeReceiptLogo(std::move(body), block.imageWidthDots);
    const ESCPOSRasterImage raster = co_await decoding;
    logos_.insert(key, raster);
    co_return raster;
  } catch (...) {
    // A logo never fails a print; the next job with this logo tries again.
    co_return std::nullopt;
  }
}

QCoro::Task<ESCPOSPrinterDocument> NetworkESCPOSPrintAdapter::resolveDocumentForPrinting(
    ESCPOSPrinterDocument document, int paperWidthMm) {
  // A plain document that cannot be encoded as it stands is first turned into blocks, so that the
  // loop below can rasterise just the ones that need it.
  if (!document.isStructured() && !ESCPOSPrintJobEncoder::canEncodeDocumentNatively(document))
    document = ESCPOSPrintJobEncoder::structuredLegacyDocument(document);
  QList<ESCPOSDocumentBlock> blocks;
  blocks.reserve(document.blocks.size());
  for (ESCPOSDocumentBlock block : document.blocks) {
    if (block.type == QLatin1String("image") && !block.imageUrl.isEmpty()) {
      auto fetching = logoFor(block);
      std::optional<ESCPOSRasterImage> logo = co_await fetching;
      // Without a logo the block keeps what it had and goes on to the checks below like any other.
      if (logo) block.rasterImage = std::move(logo);
    }
    const bool rasterImage = block.type == QLatin1String("image") && block.rasterImage;
    // Images that already have a raster pass through, so they are never handed to the text
    // rasteriser.
    if (rasterImage || ESCPOSPrintJobEncoder::canEncodeBlockNatively(block)) {
      blocks.append(std::move(block));
      continue;
    }
    // One block may yield several bands. They are appended in order, each as its own image block
    // with the source's alignment, so the text keeps its place between its neighbours.
    for (ESCPOSRasterImage& band : rasterizeESCPOSTextBlock(block, paperWidthMm)) {
      ESCPOSDocumentBlock painted;
      painted.type = QStringLiteral("image");
      painted.align = block.align;
      painted.rasterImage = std::move(band);
      blocks.append(std::move(painted));
    }
  }
  co_return document.withBlocks(std::move(blocks));
}

}  // namespace pos
