// Small pieces the settlement dialog and its outcome views share: plain texts, the reasons a
// command is off while its neighbour is missing, the recipient card and the abandon texts.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"

class QLabel;
class QWidget;

namespace pos {

// The empty body the dialog chrome is built with; found again by its name.
QWidget* settlementDialogBody();
// Centred, wrapping, plain text.
QLabel* settlementCentredText(const QString& text, QWidget* parent);

enum class SettlementNeighbour { fiscalRecipient, billAdjustment, openShift, paymentHandoff };
// Why the command that needs `neighbour` is off on this terminal.
QString settlementUnavailableText(const QString& langCode, SettlementNeighbour neighbour);

// The chosen invoice recipient (or none yet) with its edit action.
QWidget* settlementFiscalRecipientCard(const QString& langCode, bool chosen,
                                       const std::optional<CheckoutFiscalRecipient>& recipient,
                                       bool canEdit, std::function<void()> edit, QWidget* parent);

enum class SettlementAbandonText { action, explanation };
QString settlementAbandonText(const QString& langCode, SettlementAbandonText which);

}  // namespace pos
