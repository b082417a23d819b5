// The terminal health check: five checks run one after another (API session, realtime,
// local printing, local queue, version), each giving one result tile.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

namespace pos {

class PosApiClient;
class PosUpdateController;

struct TerminalHealthItem {
  enum class Check { apiSession, realtime, localPrinting, pendingQueue, version };
  Check check = Check::apiSession;
  QString title;
  QString value;
  QString detail;
  bool ok = false;
  bool updateAvailable = false;  // the version check found a newer release
};

struct TerminalHealthSources {
  std::function<std::shared_ptr<const PosApiClient>()> client;  // none: not signed in
  std::function<bool()> realtimeConnected;
  std::function<QCoro::Task<NetworkESCPOSPrinterSettings>()> printerSettings;
  std::function<QCoro::Task<POSLocalQueueSummary>()> queueSummary;
  QPointer<PosUpdateController> update;
};

// The five results in their order; never throws.
QCoro::Task<QList<TerminalHealthItem>> runTerminalHealthCheck(TerminalHealthSources sources,
                                                              QString langCode);

// The detail of a failed check: the error's own text, never an address, header or token.
QString terminalHealthErrorText(QStringView langCode, std::exception_ptr error);

}  // namespace pos
