// One bill adjustment as the terminal asked for it: the value that is journalled, sealed, sent
// and proven under one idempotency key. Every construction checks every rule, so a command that
// exists is always one the service may be sent.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace pos {

class BillAdjustmentCommand {
 public:
  struct Fields {
    QString idempotencyKey;
    QString scopeKey;
    qint64 orderId = 0;
    qint64 billId = 0;
    qint64 shiftId = 0;
    qint64 expectedTotalMinor = 0;
    qint64 amountMinor = 0;
    QString currency;
    QString adjustmentType;  // "discount", "manual_discount" or "rounding"
    QString reason;
  };

  static constexpr qsizetype kMaxSealedRecovery = 13000;  // UTF-16 units

  // Throws PosFormatError "Invalid original bill adjustment" when a rule is broken.
  explicit BillAdjustmentCommand(Fields fields, QString sealedRecovery = QString());

  const QString& idempotencyKey() const { return f_.idempotencyKey; }
  const QString& scopeKey() const { return f_.scopeKey; }
  qint64 orderId() const { return f_.orderId; }
  qint64 billId() const { return f_.billId; }
  qint64 shiftId() const { return f_.shiftId; }
  qint64 expectedTotalMinor() const { return f_.expectedTotalMinor; }
  qint64 amountMinor() const { return f_.amountMinor; }
  const QString& currency() const { return f_.currency; }
  const QString& adjustmentType() const { return f_.adjustmentType; }
  const QString& reason() const { return f_.reason; }
  const QString& sealedRecovery() const { return sealedRecovery_; }
  const Fields& fields() const { return f_; }

  // {"version":1,"key","scope","order","bill","shift","expected_total_minor","amount_minor",
  //  "currency","adjustment_type","reason"}, in that order; never the sealed recovery.
  nlohmann::ordered_json toJson() const;
  // The JSON form through the one compact encoder.
  std::string toCompactJson() const;
  // PosFormatError "Unsupported original bill adjustment" for another version or other keys,
  // PosFormatError "Invalid original bill adjustment type" for a value of the wrong JSON type,
  // and the construction's own error.
  static BillAdjustmentCommand fromJson(const nlohmann::ordered_json& value);

  BillAdjustmentCommand withSealedRecovery(QString text) const;
  QList<qint64> billIds() const { return {f_.billId}; }
  // The unique slots of an unresolved journal row: scope key, ":", the id.
  QString activeOrderSlot() const;
  QString activeBillSlot() const;

 private:
  Fields f_;
  QString sealedRecovery_;
};

// Runs the JSON form through the decoder; its failures pass to the caller.
void validateBillAdjustmentCommand(const BillAdjustmentCommand& command);
// The ten JSON fields, the key included; the sealed recovery does not count.
bool sameBillAdjustmentIntent(const BillAdjustmentCommand& a, const BillAdjustmentCommand& b);

}  // namespace pos
