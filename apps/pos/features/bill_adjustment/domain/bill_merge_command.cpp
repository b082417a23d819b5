/*
 * Holds the intent of a merge in one canonical form, so that it can be stored, compared and
 * matched with bills. The constructor only sorts the sources; validateBillMergeCommand has to be
 * called to enforce ranges and uniqueness. The encoder fixes the field order on which
 * sameBillMergeIntent relies.
 */
#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"

#include <QRegularExpression>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

constexpr qint64 kMergeMaxInteger = 9007199254740991;  // 2^53 - 1

// noreturn tells the compiler that code after a failed check is not reached, such as the use of a
// parsed value after the null test.
[[noreturn]] void invalidMergeCommand() {
  throw PosFormatError(QStringLiteral("Invalid local bill merge command"));
}

bool mergeIdInRange(qint64 id) { return id >= 1 && id <= kMergeMaxInteger; }

}  // namespace

BillMergeCommand::BillMergeCommand(QString key, QString scopeKey, qint64 orderId,
                                   qint64 targetBillId, QList<qint64> sourceBillIds, qint64 shiftId,
                                   QString reason)
    : key_(std::move(key)),
      scopeKey_(std::move(scopeKey)),
      orderId_(orderId),
      targetBillId_(targetBillId),
      sourceBillIds_(std::move(sourceBillIds)),
      shiftId_(shiftId),
      reason_(std::move(reason)) {
  // Sorting makes the order of selection irrelevant: sources 12, 11 and 11, 12 give equal
  // commands. Duplicates remain and are left to validation.
  std::sort(sourceBillIds_.begin(), sourceBillIds_.end());
}

QList<qint64> BillMergeCommand::billIds() const {
  QList<qint64> ids{targetBillId_};
  ids.append(sourceBillIds_);
  return ids;
}

// Order 5 and target bill 5 of one scope give the same text, so a slot's kind cannot be told from
// its value.
QString BillMergeCommand::activeOrderSlot() const {
  return scopeKey_ + QLatin1Char(':') + QString::number(orderId_);
}

QString BillMergeCommand::activeTargetSlot() const {
  return scopeKey_ + QLatin1Char(':') + QString::number(targetBillId_);
}

void validateBillMergeCommand(const BillMergeCommand& command) {
  if (command.key().isEmpty() || command.key().size() > 255) invalidMergeCommand();
  static const QRegularExpression scopePattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
  if (!scopePattern.match(command.scopeKey()).hasMatch()) invalidMergeCommand();
  if (!mergeIdInRange(command.orderId()) || !mergeIdInRange(command.targetBillId()) ||
      !mergeIdInRange(command.shiftId()))
    invalidMergeCommand();
  const QList<qint64>& sources = command.sourceBillIds();
  if (sources.isEmpty()) invalidMergeCommand();
  for (qint64 id : sources)
    if (!mergeIdInRange(id) || id == command.targetBillId()) invalidMergeCommand();
  // The list is already sorted, so this strict rise catches duplicates: 11, 11 fails.
  for (qsizetype i = 1; i < sources.size(); ++i)
    if (sources[i] <= sources[i - 1]) invalidMergeCommand();
  if (command.reason() != kBillMergeReasonSplitReturn &&
      command.reason() != kBillMergeReasonMergeBills)
    invalidMergeCommand();
}

nlohmann::ordered_json encodeBillMergeCommand(const BillMergeCommand& command) {
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (qint64 id : command.sourceBillIds()) sources.push_back(id);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = toUtf8String(command.key());
  out["scope"] = toUtf8String(command.scopeKey());
  out["order"] = command.orderId();
  out["target"] = command.targetBillId();
  out["sources"] = std::move(sources);
  out["shift"] = command.shiftId();
  out["reason"] = toUtf8String(command.reason());
  return out;
}

QString billMergeSourcesJson(const BillMergeCommand& command) {
  return fromUtf8String(posCompactJson(encodeBillMergeCommand(command)["sources"]));
}

QList<qint64> decodeBillMergeSourcesJson(const QString& text) {
  const auto parsed = posParseJson(text.toUtf8());
  if (!parsed || !parsed->is_array()) invalidMergeCommand();
  QList<qint64> ids;
  for (const auto& element : *parsed) {
    // A fraction or a number written as 1.0 is refused, not rounded.
    if (!element.is_number_integer()) invalidMergeCommand();
    // Tested as unsigned first, because a value above the qint64 range would change when
    // converted. Lower bounds, order and duplicates are left to validateBillMergeCommand.
    if (element.is_number_unsigned() && element.get<std::uint64_t>() > kMergeMaxInteger)
      invalidMergeCommand();
    ids.push_back(element.get<qint64>());
  }
  return ids;
}

bool sameBillMergeIntent(const BillMergeCommand& a, const BillMergeCommand& b) {
  // Key and shift are compared too, so the same bills under another key are a different intent.
  return posCompactJson(encodeBillMergeCommand(a)) == posCompactJson(encodeBillMergeCommand(b));
}

bool billMergeMatches(const BillMergeCommand& command, qint64 orderId,
                      const QList<qint64>& targetBillIds) {
  // Order 0 with no bills means no filter and matches every command.
  if (orderId == 0 && targetBillIds.isEmpty()) return true;
  if (command.orderId() == orderId) return true;
  // One shared bill is enough, be it target or source. For order 5, target 10 and sources 11 and
  // 12, a query for order 0 and bill 12 matches; order 6 with bill 13 does not.
  for (qint64 id : command.billIds())
    if (targetBillIds.contains(id)) return true;
  return false;
}

}  // namespace pos
