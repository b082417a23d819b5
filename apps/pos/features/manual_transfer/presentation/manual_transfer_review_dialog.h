// One transfer request in a dialog, opened from the realtime notice of a submitted proof: it
// loads the request (starting its review for staff who may act), shows its detail with the
// proofs, and closes after a successful confirmation or rejection, never on an error.
#pragma once

#include <QCoroTask>

#include "apps/pos/features/manual_transfer/presentation/manual_transfer_screens.h"
#include "apps/pos/shared/presentation/pos_modal_surface.h"

class QAbstractButton;
class QVBoxLayout;

namespace pos {

class ManualTransferReviewDialog : public PosModalSurface {
  Q_OBJECT
 public:
  ManualTransferReviewDialog(QWidget* parent, ManualTransferScreens screens, qint64 requestId);
  qint64 requestId() const { return requestId_; }
  ManualTransferDetailView* detail() const { return detail_; }
  // Loads the request; starts its review when the staff member may act.
  void loadDetail();
  void openShift();

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;

 private:
  void render();
  static QCoro::Task<> runOpenShift(QPointer<ManualTransferReviewDialog> self);
  static QCoro::Task<> runFlow(QPointer<ManualTransferReviewDialog> self, bool confirm);

  ManualTransferScreens screens_;
  qint64 requestId_;
  QWidget* root_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QWidget* banners_ = nullptr;
  QVBoxLayout* bannerLayout_ = nullptr;
  ManualTransferDetailView* detail_ = nullptr;
  QWidget* failure_ = nullptr;
  QWidget* progress_ = nullptr;
  QString shownBanners_;
};

// Completes when the dialog has closed.
QCoro::Task<> showManualTransferReviewDialog(QWidget* context, ManualTransferScreens screens,
                                             qint64 requestId);

}  // namespace pos
