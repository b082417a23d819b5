// A durable shift command: the operation on the service's shift (open, close, cash in, cash
// out) with the key it is sent under, the staff scope that made it and its body, as the journal
// keeps it until the service's answer proves to be its receipt.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

inline constexpr qsizetype kShiftCommandMaxRequestLength = 65536;
inline constexpr qsizetype kShiftCashReasonMaxLength = 255;

namespace shift_action {
inline constexpr char kOpen[] = "open";
inline constexpr char kClose[] = "close";
inline constexpr char kCashIn[] = "cash_in";
inline constexpr char kCashOut[] = "cash_out";
}  // namespace shift_action

bool isShiftAction(const QString& action);

struct ShiftCommand {
  QString commandKey;
  QString scopeKey;
  QString action;
  qint64 shiftId = 0;
  QString requestJson;

  bool isCashMovement() const;
  // Same scope, action, shift and body text; the keys are not compared.
  bool sameIntent(const ShiftCommand& other) const;

  // A command from stored fields, checked. Throws PosFormatError "Invalid original shift
  // operation", PosFormatError "Invalid original shift operation JSON" for a body that is not
  // JSON, ShiftCommandTypeError for one that is not an object, and PosFormatError "Invalid
  // original cash movement" for a cash movement body that breaks its rules.
  static ShiftCommand restore(const QString& action, const QString& commandKey,
                              const QString& scopeKey, qint64 shiftId, const QString& requestJson);

  friend bool operator==(const ShiftCommand&, const ShiftCommand&) = default;
};

// A body that is JSON but not an object.
class ShiftCommandTypeError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("ShiftCommandTypeError"); }
};

// A row of pos_shift_commands as it is stored, whether or not it restores.
struct StoredShiftCommandRow {
  QString scopeKey;
  QString commandKey;
  QString action;
  qint64 shiftId = 0;
  QString requestJson;

  static StoredShiftCommandRow of(const ShiftCommand& command);
  friend bool operator==(const StoredShiftCommandRow&, const StoredShiftCommandRow&) = default;
};

// A stored row that fails restore: the journal reports it whole, so that it can be named and
// set aside instead of blocking its scope for ever.
class ShiftCommandDamagedError : public PosFormatError {
 public:
  ShiftCommandDamagedError(StoredShiftCommandRow row, const QString& reason)
      : PosFormatError(reason), row_(std::move(row)) {}
  const StoredShiftCommandRow& row() const { return row_; }
  QString typeName() const override { return QStringLiteral("ShiftCommandDamagedError"); }

 private:
  StoredShiftCommandRow row_;
};

// The bodies, keys in the order the journal stores and compares them. The summaries are copied
// element by element; an element that is not an object throws PosArgumentError.
nlohmann::ordered_json shiftOpenBody(qint64 openingCashMinor,
                                     const nlohmann::ordered_json& openingPaymentSummaries);
nlohmann::ordered_json shiftCloseBody(qint64 countedCashMinor,
                                      const nlohmann::ordered_json& paymentSummaries);
nlohmann::ordered_json shiftCashMovementBody(qint64 amountMinor, const QString& reason,
                                             const QString& currency, qint64 restaurantId,
                                             qint64 terminalId);

// The origin of a base URL as the online command barrier compares it: lower-case scheme
// "http" or "https", "://", the host (IPv6 in brackets), and ":" port unless it is the scheme's
// default. Empty for anything else.
QString shiftServerOrigin(const QString& baseUrl);

// The compact JSON array [origin, restaurant id, terminal id, staff number]; empty when the
// origin is empty, an id is not above 0 or the staff number is blank.
QString shiftCommandScopeKey(const QString& baseUrl, qint64 restaurantId, qint64 terminalId,
                             const QString& staffNo);

// The staff number of `other` when it is the scope key of another staff member on the same
// origin, restaurant and terminal as `own`; empty otherwise (also for keys of another form).
QString shiftScopeOtherStaffOnTerminal(const QString& own, const QString& other);

}  // namespace pos
