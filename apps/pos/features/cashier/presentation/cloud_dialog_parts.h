// What the two cloud fiscal dialogs of the order detail share: their texts in English, Spanish
// and one Chinese for both scripts, plain labels, outlined buttons and the busy bar.
#pragma once

#include <QString>
#include <span>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"

class QLabel;
class QWidget;
class QProgressBar;

namespace pos {

class CashierDialogButton;

struct CloudDialogText {
  const char* key;
  const char* en;
  const char* es;
  const char* zh;
};

// The text of `key` in the language (normalised first); the key itself when the table lacks it.
QString cloudDialogText(std::span<const CloudDialogText> table, const QString& lang,
                        const char* key);

// Plain text, wrapped, named; selectable for numbers and statuses an operator may copy.
QLabel* cloudDialogLabel(const QString& text, const QString& name, bool selectable = false);
CashierDialogButton* cloudDialogButton(const QString& label, const QString& name, bool enabled,
                                       const QString& icon = {});
QProgressBar* cloudDialogProgress(const QString& name);

// The Spanish recipient policy of both dialogs: AEAT VeriFactu, the simplified invoice limit,
// the identifier types in their order.
CheckoutFiscalPolicy cloudDialogSpanishPolicy(bool identityRequired);
// Puts `next` in place of the page shown in `body` (the old one goes on the next turn).
void cloudDialogShowPage(QWidget* body, QWidget*& page, QWidget* next);

// Whole milliseconds since the epoch: microseconds divided by 1000, rounded down.
qint64 cloudDialogNowMillis();

}  // namespace pos
