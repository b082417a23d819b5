// The strip under the benefits dialog's header telling the cashier how much discount and
// rounding one operation may give without a manager. It asks for the latest limits when it is
// first shown; the service decides in the end.
#pragma once

#include <QPointer>
#include <QWidget>

namespace pos {

class CashierDiscountPolicyController;

class DiscountPolicyNotice : public QWidget {
  Q_OBJECT
 public:
  DiscountPolicyNotice(CashierDiscountPolicyController* policy, const QString& langCode,
                       QWidget* parent = nullptr);
  void setLangCode(const QString& langCode);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  QPointer<CashierDiscountPolicyController> policy_;
  QString langCode_;
  bool refreshAsked_ = false;
};

}  // namespace pos
