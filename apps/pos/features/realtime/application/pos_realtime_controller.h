// Keeps the terminal on the service's realtime channel while a staff session is signed in:
// token, replay of what was missed, the web socket, a recovery pass every 20 s, one handler
// for every event, the notice list with its actions, durable acknowledgements, and alert
// sounds with spoken announcements.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/realtime/application/pos_realtime_neighbours.h"
#include "apps/pos/features/realtime/data/pos_realtime_platform.h"
#include "apps/pos/features/realtime/domain/pos_item_batch_review.h"
#include "apps/pos/features/realtime/domain/pos_realtime_event.h"
#include "apps/pos/features/realtime/domain/pos_realtime_state.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class PosSessionController;
class POSPreferencesStore;
class POSLocalQueueProviders;
class PosRealtimeQueueProcessor;
class PosRealtimeEventGate;

// A running timer; destroying it cancels it.
class PosRealtimeTimer {
 public:
  virtual ~PosRealtimeTimer() = default;
};
using PosRealtimeTimerFactory = std::function<std::unique_ptr<PosRealtimeTimer>(
    std::chrono::milliseconds interval, bool repeating, std::function<void()> fire)>;
// Timers on the event loop.
PosRealtimeTimerFactory posRealtimeQtTimers();

// "wss" for an https base URL, "ws" for plain http (loopback only), path
// "/v2/pos/realtime/ws" and the query "token" and "after_id". Throws PosStateError for a plain
// address off this machine or a base URL that is not http(s).
QUrl posRealtimeWebSocketUri(const QString& baseUrl, const QString& token, qint64 afterEventId);

class PosRealtimeController : public QObject {
  Q_OBJECT

 public:
  struct Options {
    PosSessionController* session = nullptr;           // required
    std::shared_ptr<POSPreferencesStore> preferences;  // required
    POSLocalQueueProviders* queue = nullptr;           // required
    PosRealtimeQueueProcessor* acks = nullptr;         // required; one per application
    POSRealtimePlatform* platform = nullptr;           // required; one per application
    std::function<PosRealtimeCashier*()> cashier;
    std::function<PosRealtimePrintDispatcher*()> printDispatcher;
    std::function<PosRealtimePrinterHealth*()> printerHealth;
    PosRealtimeTimerFactory timers;  // default posRealtimeQtTimers()
    std::chrono::milliseconds reconnectDelay{3000};
    std::chrono::milliseconds maxReconnectDelay{60000};
    std::chrono::milliseconds recoveryInterval{20000};
    std::function<QDateTime()> now;  // local time of reading; default the wall clock
  };

  explicit PosRealtimeController(Options options, QObject* parent = nullptr);
  ~PosRealtimeController() override;

  // Watches the session and starts the work of its current identity. Call once.
  void build();
  const PosRealtimeState& state() const { return state_; }

  // --- Notice actions. They fail with RealtimeActionFailure, or PosStateError "POS client is
  // not ready" without a client.
  QCoro::Task<> acceptOrderNotice(PosRealtimeNotice notice);
  QCoro::Task<> rejectOrderNotice(PosRealtimeNotice notice);
  QCoro::Task<> cancelPendingPaymentOrderNotice(PosRealtimeNotice notice);
  // The number of print jobs the service queued; 0 when nothing was asked.
  QCoro::Task<int> printOrderConfirmationNotice(PosRealtimeNotice notice);
  QCoro::Task<int> printPaymentConfirmationNotice(PosRealtimeNotice notice);
  QCoro::Task<PosItemBatchReview> loadItemBatchReview(PosRealtimeNotice notice);
  QCoro::Task<> acceptItemBatchNotice(PosRealtimeNotice notice);
  QCoro::Task<> rejectItemBatchNotice(PosRealtimeNotice notice, QString reason);
  QCoro::Task<> resolveWaiterCallNotice(PosRealtimeNotice notice);
  // The transfer's order id, 0 when none is known.
  qint64 resolveManualTransferNotice(qint64 requestId, qint64 orderId = 0);
  void dismissNotice(qint64 eventId);
  void snoozeNotice(qint64 eventId);
  void snoozeAllNotices();

  // --- Alert settings; each completes when its preference is written.
  QCoro::Task<> setAlertSoundEnabled(bool value);
  QCoro::Task<> setVoiceEnabled(bool value);
  QCoro::Task<> setPopupEnabled(bool value);
  QCoro::Task<> setAlertSoundKey(QString key);
  QCoro::Task<> previewAlertSound();

 signals:
  void changed();

 private:
  struct StartSettings;
  enum class OrderAction { accept, reject, cancelUnpaid, acceptBatch, rejectBatch };
  using Self = QPointer<PosRealtimeController>;

  PosSessionIdentity currentIdentity() const;
  void onSessionChanged();
  void rebuild();
  void dispose();
  bool alive(qint64 generation) const { return generation == generation_ && built_; }
  void publish(PosRealtimeState state);
  QString currentLangCode() const;
  QString currentRequestScope() const;
  bool isCurrentClient(const PosApiClient& client) const;
  void handleUnauthorized(const std::optional<QString>& scope);

  // Connection, replay and recovery.
  void startDetached(qint64 generation);
  QCoro::Task<> start(qint64 generation);
  QCoro::Task<StartSettings> readStartSettings(PosSessionState session);
  QCoro::Task<> connectChannel(PosApiClient client, qint64 generation);
  QCoro::Task<QString> requestToken(PosApiClient client);
  void attach(POSRealtimeConnectionPtr connection, PosApiClient client, qint64 generation);
  void onFrame(const QString& text, PosApiClient client, qint64 generation);
  QCoro::Task<> runFrames(PosApiClient client, qint64 generation);
  QCoro::Task<> replayMissedEvents(PosApiClient client, qint64 generation);
  QCoro::Task<> handleEventInTurn(PosApiClient client, nlohmann::ordered_json event,
                                  qint64 generation);
  // What a replay page defers to its end: its acknowledgements, then its last id, are stored
  // once for the page instead of once per event.
  struct ReplayPage {
    QList<qint64> acks;
  };
  QCoro::Task<> handleEvent(PosApiClient client, const nlohmann::ordered_json& event,
                            qint64 generation, ReplayPage* page);
  QCoro::Task<> handlePage(PosApiClient client, nlohmann::ordered_json items, qint64 generation);
  QCoro::Task<> storePage(PosApiClient client, ReplayPage page, qint64 generation);
  QCoro::Task<> recordLastEventId(qint64 eventId, qint64 generation);
  void handleDisconnected();
  void scheduleReconnect();
  void startRecoveryTimer(PosApiClient client, qint64 generation);
  QCoro::Task<> recoverRealtime(PosApiClient client, qint64 generation);
  QCoro::Task<> recoverPendingPrintJobs(PosApiClient client, qint64 generation);
  QCoro::Task<> processPrintQueueAndSync(PosApiClient client);
  QCoro::Task<> refreshPrinterConfiguration(PosApiClient client);
  QCoro::Task<> enqueuePrintTask(PosApiClient client, qint64 generation);
  void notifyOperationalRefresh(bool refreshTables);

  // Acknowledgements.
  QCoro::Task<> enqueueRealtimeAck(PosApiClient client, qint64 eventId, qint64 generation);
  QCoro::Task<> drainRealtimeAcks(PosApiClient client, qint64 generation);
  static QCoro::Task<> sendAck(Self self, PosApiClient client, qint64 eventId, QString key);

  // Notices.
  bool pushNotice(const PosRealtimeNotice& notice);
  void replaceNotices(QList<PosRealtimeNotice> notices);
  void rememberNoticeAcknowledged(const PosRealtimeNotice& notice);
  void markOrderNoticeResolved(qint64 orderId);
  bool markItemBatchNoticeResolved(qint64 orderId, const QString& batchNo);
  void markWaiterCallResolved(qint64 waiterCallId);
  void updateOrderConfirmationPrint(qint64 orderId, const OrderConfirmationPrintSummary& summary);
  QString preferenceKey(const char* base) const;

  // Actions.
  bool beginOrderAction(qint64 orderId);
  void endOrderAction(qint64 orderId);
  QCoro::Task<> runOrderAction(PosRealtimeNotice notice, OrderAction action, QString reason);
  QCoro::Task<int> runConfirmationPrint(PosRealtimeNotice notice, bool payment);

  // Recovery of notices.
  QCoro::Task<> enrichManualTransferNotice(PosApiClient client, PosRealtimeEvent event,
                                           PosRealtimeNotice notice, qint64 generation);
  QCoro::Task<> recoverPendingManualTransferNotices(PosApiClient client, qint64 generation);
  QCoro::Task<> recoverPendingItemBatchNotices(PosApiClient client, qint64 generation);
  QCoro::Task<> reconcileOrderAcceptanceNotices(PosApiClient client, qint64 generation);
  bool isReconcileCurrent(const PosApiClient& client, qint64 generation) const;
  PosRealtimeEvent rebuiltEvent(qint64 eventId, const char* eventType,
                                const nlohmann::ordered_json& createdAtSource,
                                std::initializer_list<const char*> createdAtKeys,
                                nlohmann::ordered_json payload) const;

  // Sounds and speech.
  void scheduleNoticeReminder(const QString& text, const QString& langCode);
  QCoro::Task<> playNoticeReminder(QString text, QString langCode, quint64 reminder);
  QCoro::Task<> playVoiceReminder(QString text, QString langCode);
  QCoro::Task<> playAlertSound(QString assetPath);
  QCoro::Task<> stopNoticeReminder();
  void cancelNoticeReminder();
  void remindFirstActiveNotice();

  Options options_;
  PosRealtimeState state_;
  bool built_ = false;
  qint64 generation_ = 0;
  PosSessionIdentity identity_;  // of the current build
  std::shared_ptr<PosRealtimeEventGate> gate_;

  // Per generation; reset by every rebuild.
  POSRealtimeConnectionPtr connection_;
  std::unique_ptr<PosRealtimeTimer> reconnectTimer_;
  std::unique_ptr<PosRealtimeTimer> recoveryTimer_;
  bool starting_ = false;
  bool recovering_ = false;
  bool replaying_ = false;
  QString realtimeToken_;
  int failedStarts_ = 0;
  std::deque<QString> frames_;
  bool framesRunning_ = false;
  // The generation whose stored settings are in memory: a reconnect keeps what memory holds,
  // since frames still being handled may have moved it past what is stored.
  qint64 settingsGeneration_ = -1;

  // Kept across rebuilds.
  qint64 lastEventId_ = 0;
  quint64 reminderGeneration_ = 0;
  QStringList acknowledgedNoticeKeys_;
};

}  // namespace pos
