/*
 * Keeps a health entry for each printable profile and replaces the whole state on each change,
 * then emits changed(). A refresh loads the settings, rebuilds the entries and probes them in
 * small batches; checkProfile turns each probe into a recorded success or failure. Real prints and
 * test pages go through the same recording, but one failed print is enough to make a printer
 * unreachable, where probes must fail twice in a row. Coroutines hold a QPointer to the controller
 * and check it after waiting, because the controller can be destroyed meanwhile.
 */
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

namespace pos {

namespace {

using HealthProfile = NetworkESCPOSPrinterProfile;

// Size of one probe batch in refresh(): seven printers are probed as 3, 3 and 1.
constexpr int kProbesAtOnce = 3;

// Takes ownership so that the session lives in this coroutine's frame until close() has finished,
// whatever becomes of the caller's frame.
QCoro::Task<void> closeOwnedSession(std::unique_ptr<PrinterPrintSession> session) {
  auto closing = session->close();
  co_await closing;
}

// QCoro tasks start at once and run on when the returned task is dropped, which is how
// startRefresh() uses this. The catch keeps a failed refresh from ending in a task that nobody
// awaits.
QCoro::Task<void> quietly(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
    // A background refresh has nobody to tell; its failure shows in the next one.
  }
}

}  // namespace

// The pointer leads into entries and is valid only until the state is replaced, so callers must
// not keep it across setState() or a co_await.
const POSPrinterHealthEntry* POSPrinterHealthState::entry(const QString& profileId) const {
  for (const POSPrinterHealthEntry& candidate : entries)
    if (candidate.profile.id == profileId) return &candidate;
  return nullptr;
}

QList<POSPrinterHealthEntry> POSPrinterHealthState::unreachable() const {
  QList<POSPrinterHealthEntry> out;
  for (const POSPrinterHealthEntry& candidate : entries)
    if (candidate.status == POSPrinterHealthStatus::unreachable) out.append(candidate);
  return out;
}

bool POSPrinterHealthState::hasAlert() const { return !unreachable().isEmpty(); }

bool POSPrinterHealthState::allUnavailable() const {
  // Without the first test an empty list would count as all unavailable, since 0 equals 0.
  return !entries.isEmpty() && unreachable().size() == entries.size();
}

bool POSPrinterHealthState::hasActualPrintFailure() const {
  for (const POSPrinterHealthEntry& candidate : unreachable())
    if (candidate.actualPrintFailure) return true;
  return false;
}

std::set<qint64> POSPrinterHealthState::readyPrinterIds() const {
  std::set<qint64> ids;
  for (const POSPrinterHealthEntry& candidate : entries) {
    if (candidate.status != POSPrinterHealthStatus::healthy) continue;
    bool ok = false;
    // An id such as " 7 " gives 7, while "0", "-3" and "net-1" are left out even when the printer
    // is healthy.
    const qint64 id = posTrim(candidate.profile.id).toLongLong(&ok, 10);
    if (ok && id > 0) ids.insert(id);
  }
  return ids;
}

QString posCleanPrinterHealthReason(const QString& text) {
  static const QRegularExpression label(QStringLiteral("^(Exception|StateError):\\s*"));
  QString cleaned = text;
  // The pattern is anchored, so one leading label goes: "Exception: StateError: no paper" becomes
  // "StateError: no paper". A text that was only a label ends up empty and gets the default
  // reason.
  cleaned.remove(label);
  cleaned = posTrim(cleaned);
  if (cleaned.isEmpty()) return QStringLiteral("Printer is not reachable.");
  return posTruncateUtf16(cleaned, 240);
}

DefaultPOSPrinterHealthProbe::DefaultPOSPrinterHealthProbe(
    std::shared_ptr<PrinterPrintService> printService,
    std::shared_ptr<PrinterDiscoveryService> discovery, std::chrono::milliseconds timeout)
    : printService_(std::move(printService)), discovery_(std::move(discovery)), timeout_(timeout) {}

QCoro::Task<void> DefaultPOSPrinterHealthProbe::check(HealthProfile profile) {
  const QString late = QStringLiteral("Printer did not answer in time.");
  if (!discovery_->isConnectionTypeSupported(profile.connectionType))
    throw PosUnsupportedError(QStringLiteral("Printer connection is not supported."));
  if (profile.connectionType == POSPrinterConnectionType::usb) {
    // A USB printer is looked up by its trimmed device id in the spooler's list. A matching but
    // unavailable printer ends the search and fails like a missing one.
    auto listing = posAwaitWithin(discovery_->systemPrinters(), timeout_, late);
    const QList<SystemPrinterEndpoint> printers = co_await listing;
    const QString wanted = posTrim(profile.usbDeviceId);
    for (const SystemPrinterEndpoint& printer : printers) {
      if (printer.id != wanted) continue;
      if (printer.isAvailable) co_return;
      break;
    }
    throw PosStateError(QStringLiteral("USB printer is disconnected or unavailable."));
  }
  // Opening and closing each get the full timeout_, so with 2500 ms a check may take up to about
  // 5000 ms. A failed close fails the check too.
  auto opening = posAwaitWithin(
      printService_->openEscPosTcp(posTrim(profile.host), profile.port, timeout_.count()), timeout_,
      late);
  std::unique_ptr<PrinterPrintSession> session = co_await opening;
  // Nothing is written: the connection alone tells that the printer answers.
  auto closing = posAwaitWithin(closeOwnedSession(std::move(session)), timeout_, late);
  co_await closing;
}

POSPrinterHealthController::POSPrinterHealthController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.preferences || !options_.probe)
    throw PosArgumentError(QStringLiteral("Printer health needs the settings and a probe."));
  if (!options_.clock) options_.clock = posSystemUtcClock();
  timer_.setInterval(options_.refreshInterval);
  connect(&timer_, &QTimer::timeout, this, [this] { startRefresh(true); });
  if (options_.autoStart) {
    // The first refresh waits for the event loop, so the constructor has returned and listeners
    // can connect before changed() is emitted. With this object as context, the call is dropped if
    // the controller is destroyed first.
    QTimer::singleShot(0, this, [this] { startRefresh(false); });
    timer_.start();
  }
}

POSPrinterHealthController::~POSPrinterHealthController() = default;

// Only the periodic timer stops; a refresh that is already running goes on to its end.
void POSPrinterHealthController::dispose() { timer_.stop(); }

void POSPrinterHealthController::startRefresh(bool periodic) { quietly(refresh(periodic)); }

void POSPrinterHealthController::setState(POSPrinterHealthState state) {
  // The state is replaced before the signal, so slots that read state() see the new one. The
  // signal is sent even when nothing differs.
  state_ = std::move(state);
  emit changed();
}

QCoro::Task<void> POSPrinterHealthController::refresh(bool periodic) {
  if (running_) {
    // Two passes never overlap. However many calls arrive during a pass, they lead to one further
    // pass, which loads the settings again.
    rerun_ = true;
    co_return;
  }
  running_ = true;
  QPointer<POSPrinterHealthController> self(this);
  try {
    do {
      rerun_ = false;
      auto loading = NetworkESCPOSPrinterSettings::load(options_.preferences);
      const NetworkESCPOSPrinterSettings settings = co_await loading;
      if (!self) co_return;
      QList<HealthProfile> printable;
      for (const HealthProfile& profile : settings.profiles)
        if (profile.canPrint()) printable.append(profile);
      // Copied after the settings were awaited, so results recorded meanwhile are kept. Known
      // profiles keep their status and counts but take the newly loaded settings; profiles no
      // longer printable lose their entry.
      POSPrinterHealthState next = state_;
      next.entries.clear();
      for (const HealthProfile& profile : printable) {
        POSPrinterHealthEntry entry;
        if (const POSPrinterHealthEntry* known = state_.entry(profile.id)) entry = *known;
        entry.profile = profile;
        next.entries.append(entry);
      }
      next.loaded = true;
      next.checking = !printable.isEmpty();
      setState(std::move(next));
      for (qsizetype start = 0; start < printable.size(); start += kProbesAtOnce) {
        // Each task starts when it is created, so the batch runs concurrently and the loop below
        // only waits for it. A printer in its retry pause holds back the next batch.
        std::vector<QCoro::Task<void>> batch;
        for (qsizetype i = start; i < qMin(start + kProbesAtOnce, printable.size()); ++i)
          batch.push_back(checkProfile(printable[i], periodic));
        for (auto& probe : batch) co_await probe;
        if (!self) co_return;
      }
      // Taken afresh, because the probes have replaced state_ since next was built and reusing
      // that copy would lose their results.
      POSPrinterHealthState done = state_;
      done.checking = false;
      setState(std::move(done));
    } while (rerun_);
  } catch (...) {
    // Reset on failure as well, or each later refresh() would return early as if a pass were still
    // running.
    if (self) running_ = false;
    throw;
  }
  running_ = false;
}

QCoro::Task<void> POSPrinterHealthController::checkProfile(HealthProfile profile, bool periodic) {
  QPointer<POSPrinterHealthController> self(this);
  const POSPrinterHealthEntry* current = state_.entry(profile.id);
  if (!current) co_return;
  // Copied now because current points into state_, which may be replaced while the probe is
  // awaited.
  const int failuresBefore = current->failureCount;
  // A real print also sets lastCheckedAt and so postpones the probe. With an interval of 120 s, a
  // check 60 s ago skips this pass and one 120 s ago does not.
  if (periodic && profile.connectionType == POSPrinterConnectionType::bluetooth &&
      current->lastCheckedAt &&
      current->lastCheckedAt->secsTo(options_.clock()) < options_.bluetoothInterval.count())
    co_return;
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto probing = options_.probe->check(profile);
      co_await probing;
    } catch (...) {
      // The error is carried out of the handler because C++ forbids co_await inside a catch block,
      // and the retry pause below needs one.
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
      recordSuccess(profile.id);
      co_return;
    }
    // Recorded before the pause, so the printer already shows its reason while it waits. From a
    // count of 0, the first failure gives 1 and the second 2, which is unreachable; from 1, a
    // single failed probe gives 2 and ends the check.
    recordFailure(profile.id, posPrinterErrorText(failure), false);
    // Only a first failure in a row is probed once more, after a pause.
    if (attempt > 0 || failuresBefore > 0) co_return;
    auto pausing = QCoro::sleepFor(options_.retryDelay);
    co_await pausing;
    if (!self) co_return;
  }
}

void POSPrinterHealthController::recordSuccess(const QString& profileId) {
  // A result may arrive for a profile that a refresh has dropped, or before the first load; it is
  // then ignored without a signal.
  if (!state_.entry(profileId)) return;
  POSPrinterHealthState next = state_;
  for (POSPrinterHealthEntry& entry : next.entries) {
    if (entry.profile.id != profileId) continue;
    const QDateTime now = options_.clock().toUTC();
    entry.status = POSPrinterHealthStatus::healthy;
    entry.failureCount = 0;
    entry.reason.clear();
    entry.lastCheckedAt = now;
    entry.lastSuccessAt = now;
    entry.actualPrintFailure = false;
  }
  setState(std::move(next));
}

void POSPrinterHealthController::recordPrintFailure(const QString& profileId,
                                                    std::exception_ptr error) {
  recordFailure(profileId, posPrinterErrorText(error), true);
}

void POSPrinterHealthController::recordFailure(const QString& profileId, const QString& text,
                                               bool actual) {
  if (!state_.entry(profileId)) return;
  const bool hadAlert = state_.hasAlert();
  POSPrinterHealthState next = state_;
  for (POSPrinterHealthEntry& entry : next.entries) {
    if (entry.profile.id != profileId) continue;
    // A failed probe takes the count from 0 to 1 and leaves the status at checking; the next takes
    // it to 2 and unreachable. A failed print sets 2 at once, whatever the count was.
    const int count = actual ? 2 : entry.failureCount + 1;
    const bool unreachable =
        actual || count >= 2 || entry.status == POSPrinterHealthStatus::unreachable;
    entry.status =
        unreachable ? POSPrinterHealthStatus::unreachable : POSPrinterHealthStatus::checking;
    entry.failureCount = count;
    entry.reason = posCleanPrinterHealthReason(text);
    entry.lastCheckedAt = options_.clock().toUTC();
    entry.actualPrintFailure = actual;
    // The episode grows only when no printer was unreachable before. If A fails and then B, it
    // grows once; if both recover and A fails again, it grows a second time.
    if (!hadAlert && unreachable) ++next.failureEpisode;
  }
  setState(std::move(next));
}

QCoro::Task<std::set<qint64>> POSPrinterHealthController::readyPrinterIds() {
  if (!state_.loaded) {
    QPointer<POSPrinterHealthController> self(this);
    // If a refresh is already running, this returns at once and the ids come from the state as it
    // stands, which may still be empty. A failure to load the settings reaches the caller.
    auto refreshing = refresh();
    co_await refreshing;
    if (!self) co_return std::set<qint64>{};
  }
  co_return state_.readyPrinterIds();
}

QCoro::Task<void> POSPrinterHealthController::printTestPage(QString profileId,
                                                            QString terminalLabel) {
  QPointer<POSPrinterHealthController> self(this);
  // Read from the settings rather than from state_, so a profile saved since the last refresh can
  // be tested. Its result is recorded only if state_ has an entry for it.
  auto loading = NetworkESCPOSPrinterSettings::load(options_.preferences);
  const NetworkESCPOSPrinterSettings settings = co_await loading;
  const auto profile = settings.profileById(profileId);
  if (!profile || !profile->canPrint() || !options_.testPrintAdapter)
    throw PosStateError(QStringLiteral("Printer configuration is no longer available."));
  std::unique_ptr<POSPrintAdapter> adapter = options_.testPrintAdapter();
  std::exception_ptr failure;
  try {
    auto printing = adapter->printTestPage(*profile, terminalLabel);
    co_await printing;
  } catch (...) {
    failure = std::current_exception();
  }
  // The outcome is recorded before the error is passed on, and only if the controller still
  // exists; the caller gets the error in either case.
  if (self) {
    if (failure) {
      recordPrintFailure(profile->id, failure);
    } else {
      recordSuccess(profile->id);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pos

#include "moc_pos_printer_health_controller.cpp"
