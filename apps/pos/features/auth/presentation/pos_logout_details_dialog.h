// Lists every unconfirmed sign-out record with the reason it is still kept. It never sends,
// retries or changes anything.
#pragma once

#include <optional>

#include "apps/pos/features/auth/domain/pos_session_revocation.h"
#include "apps/pos/features/auth/presentation/pos_logout_texts.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QVBoxLayout;
class QPushButton;

namespace pos {

class PosSessionController;

class POSLogoutDetailsDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  POSLogoutDetailsDialog(QWidget* parent, PosSessionController* session, QString langCode);

  // Starts a new inspection and shows it in place of the old one.
  void read();
  QString text(PosLogoutText key) const;
  QString reason(POSLogoutRecoveryReason reason) const;

 private:
  POSLogoutDetailsDialog(QWidget* parent, PosSessionController* session, QString langCode,
                         QWidget* content, QPushButton* again, QPushButton* close);
  void build(bool loading, const std::optional<POSLogoutInspection>& inspection);

  PosSessionController* session_;
  QString langCode_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  int reads_ = 0;
};

}  // namespace pos
