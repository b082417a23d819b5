// The inline texts of the cash management and shift recovery dialogs, in English, Spanish and
// Simplified Chinese, chosen by the language of the widget that shows them.
#pragma once

#include <QString>

class QWidget;

namespace pos {

struct ShiftState;

enum class ShiftText {
  cashTitle,
  cashTitleDone,
  cashSubtitleOpen,  // followed by the shift number and cashSubtitleAudit
  cashSubtitleAudit,
  cashSubtitleClosed,
  cashSubtitleDone,
  cashInPill,
  cashOutPill,
  expectedCash,
  cashInHint,
  cashOutHint,
  amountLabel,
  reasonLabel,
  reasonHint,
  cashNote,
  confirmCashIn,
  confirmCashOut,
  submitting,
  loginExpired,
  openShiftFirst,
  amountNotPositive,
  recordedCashIn,
  recordedCashOut,
  recordedForAudit,
  recoveryTitle,
  recoveryText,
  operationCashIn,
  operationCashOut,
  operationOpen,
  operationClose,
  later,
  continueOriginal,
  damagedText,
  damagedNoCheck,
  setAside,
  setAsideReason,
  foreignText,  // %1: the staff number whose operation it is
  setAsideForeignReason,
};

QString shiftText(const QWidget* context, ShiftText text);

// An inline text of the shift screens from its English, Spanish and Simplified Chinese (UTF-8).
QString shiftAdhoc(const QWidget* context, const char* en, const char* es, const char* zhCN);

// " · refunds 2" after a method's payment count when it refunded any, else empty.
QString shiftRefundCountSuffix(const QWidget* context, qint64 refunds);

// The state's error as the cashier reads it: a service failure in the widget's language (by
// its code), any other text as it is.
QString shiftErrorText(const QWidget* context, const ShiftState& state);

// The permission a manager needs to set a damaged shift command aside.
inline constexpr char kShiftSetAsidePermission[] = "shift.manage";

}  // namespace pos
