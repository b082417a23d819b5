// A merge of the bills of one order into its target bill, as the journal keeps it between its
// prepare and its known outcome.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace pos {

inline const QString kBillMergeReasonSplitReturn = QStringLiteral("split_return_to_edit");
inline const QString kBillMergeReasonMergeBills = QStringLiteral("pos_merge_bills");

class BillMergeCommand {
 public:
  // The sources are kept ascending, whatever order they come in.
  BillMergeCommand(QString key, QString scopeKey, qint64 orderId, qint64 targetBillId,
                   QList<qint64> sourceBillIds, qint64 shiftId,
                   QString reason = kBillMergeReasonSplitReturn);

  const QString& key() const { return key_; }
  const QString& scopeKey() const { return scopeKey_; }
  qint64 orderId() const { return orderId_; }
  qint64 targetBillId() const { return targetBillId_; }
  const QList<qint64>& sourceBillIds() const { return sourceBillIds_; }
  qint64 shiftId() const { return shiftId_; }
  const QString& reason() const { return reason_; }

  // The target followed by the sources.
  QList<qint64> billIds() const;
  // The unique slots of an unresolved row: scope key ":" order id, scope key ":" target id.
  QString activeOrderSlot() const;
  QString activeTargetSlot() const;

 private:
  QString key_;
  QString scopeKey_;
  qint64 orderId_;
  qint64 targetBillId_;
  QList<qint64> sourceBillIds_;
  qint64 shiftId_;
  QString reason_;
};

// PosFormatError "Invalid local bill merge command" for any broken rule.
void validateBillMergeCommand(const BillMergeCommand& command);

// {"key","scope","order","target","sources","shift","reason"} in this order.
nlohmann::ordered_json encodeBillMergeCommand(const BillMergeCommand& command);
// The source ids as stored: a compact JSON array, for example [15,22].
QString billMergeSourcesJson(const BillMergeCommand& command);
// Reads the stored source ids; PosFormatError "Invalid local bill merge command" unless a JSON
// array of integers.
QList<qint64> decodeBillMergeSourcesJson(const QString& text);

// Every field alike, the key included.
bool sameBillMergeIntent(const BillMergeCommand& a, const BillMergeCommand& b);

// Whether the command matches the order or one of the bills; order 0 and no bills match all.
bool billMergeMatches(const BillMergeCommand& command, qint64 orderId,
                      const QList<qint64>& targetBillIds);

}  // namespace pos
