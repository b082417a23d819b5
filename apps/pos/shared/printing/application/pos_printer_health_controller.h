// Printer health: whether each printable profile answered at its last check, how often it
// failed in a row and why, and whether a real print failed on it. Probed every minute and
// told of every real print by the process's print adapter; the shell shows it and the
// server print claim reports only healthy printers as ready.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

class POSPreferencesStore;
class POSPrintAdapter;
class PrinterDiscoveryService;
class PrinterPrintService;

enum class POSPrinterHealthStatus { checking, healthy, unreachable };

struct POSPrinterHealthEntry {
  NetworkESCPOSPrinterProfile profile;
  POSPrinterHealthStatus status = POSPrinterHealthStatus::checking;
  int failureCount = 0;                    // in a row
  QString reason;                          // of the last failure; empty when healthy
  std::optional<QDateTime> lastCheckedAt;  // UTC
  std::optional<QDateTime> lastSuccessAt;  // UTC
  bool actualPrintFailure = false;         // the last failure came from a real print

  bool operator==(const POSPrinterHealthEntry&) const = default;
};

struct POSPrinterHealthState {
  bool loaded = false;                   // a refresh has read the settings
  bool checking = false;                 // a refresh is probing
  QList<POSPrinterHealthEntry> entries;  // one per printable profile, in the profiles' order
  int failureEpisode = 0;                // +1 each time the first printer becomes unreachable

  const POSPrinterHealthEntry* entry(const QString& profileId) const;
  const QList<POSPrinterHealthEntry>& configured() const { return entries; }
  QList<POSPrinterHealthEntry> unreachable() const;
  bool hasAlert() const;
  bool allUnavailable() const;
  bool hasActualPrintFailure() const;
  // The healthy profiles' ids that are positive decimal integers.
  std::set<qint64> readyPrinterIds() const;
};

// Succeeds when the printer is reachable.
class POSPrinterHealthProbe {
 public:
  virtual ~POSPrinterHealthProbe() = default;
  virtual QCoro::Task<void> check(NetworkESCPOSPrinterProfile profile) = 0;
};

// A network printer must take a TCP connection, a USB printer must be listed as available
// by the spooler, each within 2500 ms; nothing is printed.
class DefaultPOSPrinterHealthProbe : public POSPrinterHealthProbe {
 public:
  DefaultPOSPrinterHealthProbe(std::shared_ptr<PrinterPrintService> printService,
                               std::shared_ptr<PrinterDiscoveryService> discovery,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2500));
  QCoro::Task<void> check(NetworkESCPOSPrinterProfile profile) override;

 private:
  std::shared_ptr<PrinterPrintService> printService_;
  std::shared_ptr<PrinterDiscoveryService> discovery_;
  std::chrono::milliseconds timeout_;
};

class POSPrinterHealthController : public QObject {
  Q_OBJECT

 public:
  struct Options {
    std::shared_ptr<POSPreferencesStore> preferences;  // required
    std::shared_ptr<POSPrinterHealthProbe> probe;      // required
    // A print adapter without health callbacks, for one test page.
    std::function<std::unique_ptr<POSPrintAdapter>()> testPrintAdapter;
    std::chrono::milliseconds refreshInterval{60000};
    std::chrono::milliseconds retryDelay{5000};   // before a first failure is probed again
    std::chrono::seconds bluetoothInterval{120};  // periodic probes of a Bluetooth printer
    bool autoStart = true;  // one refresh right away, then one every refreshInterval
    PosUtcClock clock;      // none: the wall clock
  };

  explicit POSPrinterHealthController(Options options, QObject* parent = nullptr);
  ~POSPrinterHealthController() override;

  const POSPrinterHealthState& state() const { return state_; }

  // Completes when the refresh it started is done; while one runs it completes at once and
  // the running one makes one more pass. Fails when the settings cannot be read.
  QCoro::Task<void> refresh(bool periodic = false);
  // Refreshes first when nothing was read yet.
  QCoro::Task<std::set<qint64>> readyPrinterIds();
  void recordSuccess(const QString& profileId);
  void recordPrintFailure(const QString& profileId, std::exception_ptr error);
  // PosStateError "Printer configuration is no longer available." for a profile that is
  // gone or cannot print; a print failure is recorded and passed on.
  QCoro::Task<void> printTestPage(QString profileId, QString terminalLabel);

  // Stops the periodic refresh.
  void dispose();

 signals:
  void changed();

 private:
  QCoro::Task<void> checkProfile(NetworkESCPOSPrinterProfile profile, bool periodic);
  void recordFailure(const QString& profileId, const QString& text, bool actual);
  void setState(POSPrinterHealthState state);
  void startRefresh(bool periodic);

  Options options_;
  POSPrinterHealthState state_;
  QTimer timer_;
  bool running_ = false;
  bool rerun_ = false;
};

// "Exception: " or "StateError: " removed, trimmed, empty as "Printer is not reachable.",
// at most 240 characters.
QString posCleanPrinterHealthReason(const QString& text);

}  // namespace pos
