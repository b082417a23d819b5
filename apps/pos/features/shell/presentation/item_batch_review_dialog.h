// The review of an add-on batch: what the guest added, with options, combo components and
// notes, the addition's and the updated order's totals, and accept or reject with a reason.
// Only its own buttons close it (no Escape, no tap beside it), and not while a decision runs.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

#include "apps/pos/features/realtime/domain/pos_item_batch_review.h"
#include "apps/pos/features/shell/presentation/realtime_notice_card.h"
#include "apps/pos/shared/presentation/pos_modal_surface.h"

class QLabel;

namespace pos {

struct PosItemBatchReviewContentModel {
  PosItemBatchReview review;
  bool busy = false;
  QString message;  // shown in a red box; empty for none
  bool active = true;
};

// The loaded review, laid out; key "item-batch-review-dialog".
class PosItemBatchReviewContent : public QWidget {
  Q_OBJECT
 public:
  PosItemBatchReviewContent(const PosItemBatchReviewContentModel& model, QStringView langCode,
                            std::function<void()> onLater, std::function<void()> onReject,
                            std::function<void()> onAccept, QWidget* parent = nullptr);
};

// A failure of a load or a decision as the cashier reads it.
QString posItemBatchReviewErrorText(QStringView langCode, std::exception_ptr error);

class PosItemBatchReviewDialog : public PosModalSurface {
  Q_OBJECT
 public:
  enum class Phase { loading, failed, ready };

  PosItemBatchReviewDialog(QWidget* parent, const PosNoticeSurfaceContext& context,
                           const PosRealtimeNotice& notice);

  Phase phase() const { return phase_; }
  bool busy() const { return busy_; }
  bool active() const { return active_; }
  const QString& errorText() const { return errorText_; }
  const QString& loadFailureText() const { return loadFailure_; }
  const PosItemBatchReview& review() const { return review_; }

  void retry();
  void acceptBatch();
  void rejectBatch();
  void later();

 signals:
  // After a success, before it closes: the message bar's text.
  void decided(const QString& message);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void render();
  void followNotices();
  void finish(const QString& message);
  static QCoro::Task<> runLoad(QPointer<PosItemBatchReviewDialog> self, quint64 load);
  static QCoro::Task<> runDecision(QPointer<PosItemBatchReviewDialog> self, bool accept,
                                   QString reason);

  PosNoticeSurfaceContext context_;
  PosRealtimeNotice notice_;
  Phase phase_ = Phase::loading;
  PosItemBatchReview review_;
  QString loadFailure_;
  bool busy_ = false;
  bool active_ = true;
  bool closing_ = false;
  QString errorText_;
  quint64 load_ = 0;
  QWidget* body_ = nullptr;
};

// Opens the review of the notice's batch.
PosItemBatchReviewDialog* showItemBatchReview(QWidget* parent,
                                              const PosNoticeSurfaceContext& context,
                                              const PosRealtimeNotice& notice);

}  // namespace pos
