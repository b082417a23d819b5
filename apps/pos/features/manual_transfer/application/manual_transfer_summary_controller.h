// The service's short summary of bank transfers for this terminal: whether new transfers are
// enabled, whether the module belongs in the navigation and how many requests await review.
// Loaded when the session may read payments, every minute after, and on request; a failed
// load keeps what was known and says it is unconfirmed.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>

#include "apps/pos/features/manual_transfer/application/manual_transfer_session.h"

class QTimer;

namespace pos {

struct ManualTransferSummaryState {
  bool unconfirmed = false;
  bool loaded = false;
  bool enabled = false;
  qint64 pendingReviewCount = 0;
  bool navigationVisible = false;

  // No session that may read payments: nothing to wait for.
  static ManualTransferSummaryState notApplicable() { return {false, true, false, 0, false}; }
  static ManualTransferSummaryState waiting() { return {}; }
  bool operator==(const ManualTransferSummaryState&) const = default;
};

struct ManualTransferSummaryOptions {
  ManualTransferSessionSource session;
  ManualTransferUnauthorized handleUnauthorized;
  std::chrono::milliseconds interval{60000};
};

class ManualTransferSummaryController : public QObject {
  Q_OBJECT
 public:
  explicit ManualTransferSummaryController(ManualTransferSummaryOptions options,
                                           QObject* parent = nullptr);
  ~ManualTransferSummaryController() override;

  const ManualTransferSummaryState& state() const { return state_; }

  void build();
  // Rebuilds when the session's identity or permissions changed since the last build.
  void sessionChanged();
  // Never fails for a service error.
  QCoro::Task<> refresh();

 signals:
  void changed();

 private:
  void set(const ManualTransferSummaryState& state);

  ManualTransferSummaryOptions options_;
  ManualTransferSummaryState state_ = ManualTransferSummaryState::notApplicable();
  QTimer* timer_ = nullptr;
  qint64 generation_ = 0;
  bool built_ = false;
  PosSessionIdentity builtIdentity_;
  QStringList builtPermissions_;
};

}  // namespace pos
