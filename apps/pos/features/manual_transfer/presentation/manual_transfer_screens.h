// What the transfer page and the review dialog share: their environment, the detail of one
// request with its proofs and actions, the banners, and the confirm and reject flows.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/features/manual_transfer/domain/manual_transfer_request.h"
#include "apps/pos/shared/presentation/pos_modal_surface.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

class QLayout;
class QVBoxLayout;
class QAbstractButton;

namespace pos {

class ManualTransferController;
class ManualTransferSummaryController;
class ManualTransferProofThumbnail;
class PosShellShift;
class PosShellRealtime;
class PosTextEditingController;

struct ManualTransferScreens {
  QPointer<ManualTransferController> controller;
  QPointer<ManualTransferSummaryController> summary;  // the page's disabled banner
  QPointer<PosShellShift> shift;                      // open state, loading, its dialog
  QPointer<PosShellRealtime> realtime;                // its refresh tick reloads the page
  std::function<QString()> langCode;
  std::function<PosDateTimePreferences()> dateTime;
  std::function<bool()> hasPaymentCreate;
  // Marks the request's realtime notice resolved.
  std::function<void(qint64 requestId)> resolveNotice;
  // A short message at the bottom of the screen.
  std::function<void(QString)> showMessage;

  QString lang() const { return langCode ? langCode() : QStringLiteral("en"); }
  bool shiftOpen() const;
  bool shiftLoading() const;
  // "payment.create" and an open shift.
  bool mayAct() const;
  bool showShiftBanner() const;
};

namespace manual_transfer_text {
QString dialogTitle(QStringView lang);
QString shiftBanner(QStringView lang);
QString shiftButton(QStringView lang);
QString disabledBanner(QStringView lang);
QString alreadyPaidButton(QStringView lang);
QString alreadyPaidNote(QStringView lang);
QString alreadyPaidConfirm(QStringView lang);
QString retry(QStringView lang);
}  // namespace manual_transfer_text

enum class ManualTransferBannerKind { info, warning, error };
// A full-width box with an icon and its text; with a button when `buttonText` is given.
QWidget* manualTransferBanner(ManualTransferBannerKind kind, const QString& text,
                              const char* objectName, const QString& buttonText = QString(),
                              std::function<void()> onButton = {}, bool buttonEnabled = true);

// The closed-shift banner with its "Open shift" button (disabled while the shift loads).
QWidget* manualTransferShiftBanner(const QString& lang, bool shiftLoading,
                                   std::function<void()> openShift);
// Takes every item out of the layout; its widgets go on the next turn.
void clearManualTransferLayout(QLayout* layout);

// The detail of one request (or the prompt to select one), redrawn on every change; the proof
// thumbnails of the same request and proof survive the redraws.
class ManualTransferDetailView : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> confirm;  // none: no action row
    std::function<void()> reject;
  };
  ManualTransferDetailView(ManualTransferScreens screens, QWidget* parent = nullptr);
  void show(const std::optional<ManualTransferRequest>& request, bool busy, Actions actions);
  QList<ManualTransferProofThumbnail*> thumbnails() const;

 private:
  ManualTransferScreens screens_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  QHash<QString, QPointer<ManualTransferProofThumbnail>> thumbnails_;
};

// The reason of a rejection: 460 wide, one line of at most 200 characters; "Reject" closes it
// only with a reason that is not blank.
class ManualTransferRejectDialog : public PosModalSurface {
  Q_OBJECT
 public:
  ManualTransferRejectDialog(QWidget* parent, const QString& lang);
  PosTextEditingController* reason() const { return reason_; }
  void submit();
  const std::optional<QString>& result() const { return result_; }

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void barrierTapped() override { reject(); }

 private:
  PosTextEditingController* reason_;
  std::optional<QString> result_;
};

// Each returns true when the request was confirmed or rejected; `context` is the screen, and
// nothing further happens once it is gone.
QCoro::Task<bool> manualTransferConfirmFlow(QPointer<QWidget> context,
                                            ManualTransferScreens screens,
                                            ManualTransferRequest request);
QCoro::Task<bool> manualTransferRejectFlow(QPointer<QWidget> context, ManualTransferScreens screens,
                                           ManualTransferRequest request);

// The shift's open dialog over `context`; a failure ends it as a cancel does.
QCoro::Task<> manualTransferOpenShift(QPointer<PosShellShift> shift, QPointer<QWidget> context);

}  // namespace pos
