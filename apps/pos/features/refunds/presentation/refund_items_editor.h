// Amounts per bill item for a refund that must name its items, and the read-only list of an
// attribution. The editor keeps only what the cashier is typing; every change goes to the
// owner, whose controller holds the amounts.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

#include "apps/pos/features/checkout/domain/checkout_refund_values.h"

class QCheckBox;
class QLabel;

namespace pos {

class PosTextEditingController;
class PosVirtualInputField;

class RefundItemRow : public QWidget {
  Q_OBJECT
 public:
  // `amountMinor` -1 stands for an entry that is not an amount.
  RefundItemRow(RefundAttributionItem item, qint64 amountMinor, QString currency, QString language,
                std::function<void(qint64)> onChanged, QWidget* parent = nullptr);
  // A later amount from the owner: the field follows it unless it is negative or already
  // what the field's text says.
  void setAmount(qint64 amountMinor);
  QCheckBox* check() const { return check_; }
  PosTextEditingController* text() const { return text_; }
  PosVirtualInputField* field() const { return field_; }

 private:
  void setChecked(bool checked);
  void typed();
  void showState();

  RefundAttributionItem item_;
  qint64 amount_;
  QString currency_;
  QString language_;
  std::function<void(qint64)> onChanged_;
  bool checked_;
  bool updating_ = false;
  QCheckBox* check_;
  PosTextEditingController* text_;
  PosVirtualInputField* field_;
};

class RefundItemsEditor : public QWidget {
  Q_OBJECT
 public:
  RefundItemsEditor(RefundBillSource source, const QMap<qint64, qint64>& amounts,
                    std::function<void(qint64 billItemId, qint64 amountMinor)> onChanged,
                    const QString& objectName, const QString& language, QWidget* parent = nullptr);
  const RefundBillSource& source() const { return source_; }
  void setAmounts(const QMap<qint64, qint64>& amounts);
  RefundItemRow* row(qint64 billItemId) const;

 private:
  RefundBillSource source_;
  QList<RefundItemRow*> rows_;
};

class RefundItemsSummary : public QWidget {
  Q_OBJECT
 public:
  RefundItemsSummary(const RefundBillAttribution& attribution, const QString& currency,
                     const QString& language, QWidget* parent = nullptr);
};

}  // namespace pos
