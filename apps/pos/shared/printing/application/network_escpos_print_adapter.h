// The one door through which print work reaches a printer: picks the profile a queued task
// is meant for, turns the task into ESC/POS bytes and hands back a job whose connection is
// opened, used once and closed by the caller. Network printers over TCP, spooler printers
// through the host; Bluetooth is refused on this platform.
#pragma once

#include <QHash>
#include <functional>
#include <memory>

#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"
#include "apps/pos/shared/printing/data/receipt_logo_fetcher.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

namespace pos {

class POSPreferencesStore;
class PrinterPrintService;

inline constexpr const char* kPosNoPrinterConfiguredText =
    "No enabled local ESC/POS printer is configured on this terminal.";

// The text form of a failure as printing stores and shows it: the message of the terminal's
// own errors, the what() of any other exception.
QString posPrinterErrorText(std::exception_ptr error);

// Cleans a failure code for the service: trimmed, upper-cased, every run of characters
// outside A-Z, 0-9, "_", "." and "-" one "_"; empty or past 64 characters the fallback.
QString posCleanPrinterFailureCode(const QString& code);

// What a failed open of a printer's connection tells the service: the stage ("preflight" for
// a spooler printer, else "connect"), the cleaned code (a host error's own code, else
// PRINTER_CONNECT_TIMEOUT, PRINTER_TRANSPORT_UNSUPPORTED or PRINTER_CONNECT_FAILED) and a
// message of at most 400 characters.
POSPrintPreflightException posPreflightFailureFor(std::exception_ptr error,
                                                  const NetworkESCPOSPrinterProfile& profile);

class NetworkESCPOSPrintAdapter : public POSPrintAdapter {
 public:
  struct Options {
    std::shared_ptr<POSPreferencesStore> preferences;   // required: where the settings live
    std::shared_ptr<PrinterPrintService> printService;  // required
    POSReceiptLogoOptions logos;
    ESCPOSPrintJobEncoder::LocalClock clock;  // the test page's time; none: the wall clock
    // The process-wide adapter's ties to printer health; adapters for a single test print
    // have none.
    std::function<QCoro::Task<std::set<qint64>>()> readyPrinterIdsLoader;
    std::function<void(const QString& profileId)> onPrinterHealthy;
    std::function<void(const QString& profileId, std::exception_ptr error)> onPrinterFailure;
  };

  explicit NetworkESCPOSPrintAdapter(Options options);
  ~NetworkESCPOSPrintAdapter() override;

  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<QString> unavailableReason() override;
  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override;
  QCoro::Task<std::set<qint64>> readyPrinterIds() override;
  QCoro::Task<void> printBytes(QByteArray bytes, NetworkESCPOSPrinterProfile profile,
                               qint64 timeoutMs) override;
  QCoro::Task<void> printTestPage(NetworkESCPOSPrinterProfile profile,
                                  QString terminalLabel) override;

  // Logos downloaded and rasterised (a failure leaves the block without one), blocks the
  // printer's code pages cannot carry painted as rasters. Fails with the text rasteriser's
  // errors.
  QCoro::Task<ESCPOSPrinterDocument> resolveDocumentForPrinting(ESCPOSPrinterDocument document,
                                                                int paperWidthMm);

  // How many logos are kept (by URL and width) for the adapter's life.
  qsizetype cachedLogoCount() const { return logos_.size(); }

 private:
  class PreparedJob;

  QCoro::Task<NetworkESCPOSPrinterProfile> fiscalProfile(
      const NetworkESCPOSPrinterSettings& settings, const nlohmann::ordered_json& payload);
  QCoro::Task<std::optional<ESCPOSRasterImage>> logoFor(const ESCPOSDocumentBlock& block);

  Options options_;
  ESCPOSPrintJobEncoder encoder_;
  QHash<QString, ESCPOSRasterImage> logos_;
};

}  // namespace pos
