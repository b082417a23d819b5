// The manager's sign-in of a supervised abandon: staff number on the staff keypad, PIN on the
// number keyboard, checked by the manager check. The PIN is cleared after every attempt.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;

namespace pos {

class PosButton;
class PosTextEditingController;

class PosManagerCheckDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  // `reason` says what the manager approves; `permission` is what the manager must hold.
  PosManagerCheckDialog(QWidget* parent, std::shared_ptr<PosSupervisedAbandonCheck> check,
                        QString permission, QString reason);

  const QString& staffNumber() const { return staffNo_; }
  void setStaffNumber(const QString& staffNo);
  PosTextEditingController* pin() const { return pin_; }
  bool isVerifying() const { return verifying_; }
  QString errorText() const;
  void submit();

 signals:
  void verified(const PosVerifiedManager& manager);

 private:
  struct Parts;
  PosManagerCheckDialog(QWidget* parent, std::shared_ptr<PosSupervisedAbandonCheck> check,
                        QString permission, QString reason, Parts* parts);
  void finish(const PosManagerCheckResult& result);
  void render();
  QString failureText(const PosManagerCheckResult& result) const;

  std::shared_ptr<PosSupervisedAbandonCheck> check_;
  QString permission_;
  QString staffNo_;
  PosTextEditingController* pin_;
  PosButton* staffField_;
  QLabel* error_;
  PosButton* cancel_;
  PosButton* confirm_;
  QString errorText_;
  bool verifying_ = false;
};

// Opens the dialog; `onResult` gets the verified manager, or nothing when it was closed first.
PosManagerCheckDialog* showPosManagerCheckDialog(
    QWidget* context, std::shared_ptr<PosSupervisedAbandonCheck> check, QString permission,
    QString reason, std::function<void(std::optional<PosVerifiedManager>)> onResult = {});

}  // namespace pos
