// The working state behind the transfer page and the review dialog: the listed requests with a
// status filter and a search text, the selected request, and the review, confirmation and
// rejection of a request. A confirmation's key is stored before it is sent and kept until the
// service settled it, so a lost answer is never confirmed twice, also across a restart.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/features/manual_transfer/application/manual_transfer_session.h"
#include "apps/pos/features/manual_transfer/domain/manual_transfer_request.h"

namespace pos {

class POSPreferencesStore;
class PosApiException;

struct ManualTransferStateChange;

struct ManualTransferState {
  bool loading = false;
  bool refreshing = false;
  bool detailLoading = false;
  bool busy = false;
  QString error;
  QString statusFilter;
  QString query;
  QList<ManualTransferRequest> items;
  qint64 total = 0;
  qint64 selectedId = 0;
  std::optional<ManualTransferRequest> detail;

  ManualTransferState copyWith(const ManualTransferStateChange& change) const;
  bool operator==(const ManualTransferState&) const = default;
};

struct ManualTransferStateChange {
  std::optional<bool> loading = std::nullopt;
  std::optional<bool> refreshing = std::nullopt;
  std::optional<bool> detailLoading = std::nullopt;
  std::optional<bool> busy = std::nullopt;
  std::optional<QString> error = std::nullopt;
  std::optional<QString> statusFilter = std::nullopt;
  std::optional<QString> query = std::nullopt;
  std::optional<QList<ManualTransferRequest>> items = std::nullopt;
  std::optional<qint64> total = std::nullopt;
  std::optional<qint64> selectedId = std::nullopt;
  std::optional<ManualTransferRequest> detail = std::nullopt;
  bool clearDetail = false;
};

struct ManualTransferControllerOptions {
  ManualTransferSessionSource session;
  ManualTransferUnauthorized handleUnauthorized;
  // Whether the current shift is open; none: never.
  std::function<bool()> shiftOpen;
  // The language of the controller's own messages; none: English.
  std::function<QString()> langCode;
  std::shared_ptr<POSPreferencesStore> preferences;  // where confirmation keys live
  // The transfer summary's refresh, awaited after a confirmation or rejection.
  std::function<QCoro::Task<>()> refreshSummary;
  // Fresh keys by operation; none: the terminal's own.
  std::function<QString(const QString& operation)> keyFactory;
};

class ManualTransferController : public QObject {
  Q_OBJECT
 public:
  explicit ManualTransferController(ManualTransferControllerOptions options,
                                    QObject* parent = nullptr);
  ~ManualTransferController() override;

  const ManualTransferState& state() const { return state_; }

  // The initial state of the current session; schedules the first load when it may read.
  void build();
  // Rebuilds when the session's identity or permissions changed since the last build.
  void sessionChanged();

  // Whether the staff member may list and open requests ("payment.read").
  bool mayRead() const;
  // Whether the staff member may review, confirm and reject ("payment.create", open shift).
  bool mayAct() const;
  // The signed-in session when it may confirm or reject; otherwise none, and the reason shown.
  std::optional<ManualTransferSession> decisionSession();

  QCoro::Task<> refresh();
  QCoro::Task<> select(qint64 requestId, bool startReview);
  QCoro::Task<> setQuery(QString text);
  QCoro::Task<> setStatusFilter(QString status);
  QCoro::Task<bool> confirm(qint64 requestId);
  QCoro::Task<bool> reject(qint64 requestId, QString reason);
  // The proof's bytes; throws what the client throws. Empty without a client or "payment.read".
  QCoro::Task<QByteArray> loadProof(qint64 requestId, qint64 proofId);

  // The text shown when a staff member who may not act tries to.
  static QString notAllowedText(QStringView langCode);

 signals:
  void changed();

 private:
  struct Scope;
  void apply(const ManualTransferStateChange& change);
  void replaceItem(const ManualTransferRequest& request);
  // Ends a failed call: flags cleared; a 401 goes to the session, anything else to `error`.
  void fail(const PosApiException& error);
  void failWith(const QString& message);
  QCoro::Task<QString> confirmationKey(qint64 requestId, bool* stored);
  QCoro::Task<> forgetKey(qint64 requestId);
  // The list and the summary again, after a confirmation or rejection.
  QCoro::Task<> reloadAfterDecision();
  // Drops the stored keys of listed requests that can no longer be resolved.
  QCoro::Task<> forgetSettledKeys(QList<ManualTransferRequest> requests);
  QString lang() const;
  std::shared_ptr<Scope> currentScope() const { return scope_; }

  ManualTransferControllerOptions options_;
  ManualTransferState state_;
  std::shared_ptr<Scope> scope_;  // replaced by every rebuild
  PosSessionIdentity builtIdentity_;
  QStringList builtPermissions_;
  bool built_ = false;
  QMap<qint64, QString> keys_;  // request id -> confirmation key, this run
  qint64 listGeneration_ = 0;
  qint64 detailGeneration_ = 0;
};

// True when a failed confirmation was certainly not carried out: the key can go.
bool manualTransferRefusalIsDefinite(const PosApiException& error);

}  // namespace pos
