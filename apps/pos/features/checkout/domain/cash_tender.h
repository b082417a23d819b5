// The cash a customer hands over for one payment: whether it is an amount, short, exact or
// leaves change, and the quick amounts offered beside the keypad. Settlement and split
// collections share it.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace pos {

enum class CashTenderStatus { invalid, insufficient, exact, changeDue };

struct CashTenderState {
  qint64 dueMinor = 0;
  QString inputText;                    // as entered
  std::optional<qint64> receivedMinor;  // none when the text is not an amount
  CashTenderStatus status = CashTenderStatus::invalid;

  // Negative amounts are not amounts.
  static CashTenderState fromInput(qint64 dueMinor, const QString& inputText,
                                   const QString& currency = QStringLiteral("EUR"));
  // The due amount written as the input, so the tender opens exact.
  static CashTenderState exact(qint64 dueMinor, const QString& currency);

  bool covers() const {
    return status == CashTenderStatus::exact || status == CashTenderStatus::changeDue;
  }
  // Received less due, never below 0 (0 without a received amount).
  qint64 changeMinor() const;
  // Due less received, never below 0 (the whole due without a received amount).
  qint64 shortfallMinor() const;
  bool operator==(const CashTenderState&) const = default;
};

// Major units with exactly the currency's fraction digits ("12.50"; "1250" without minor
// units); negative amounts count as 0.
QString formatCashTenderInput(qint64 amountMinor, const QString& currency,
                              const QString& decimalSeparator = QStringLiteral("."));
std::optional<qint64> parseCashTenderMinor(const QString& text,
                                           const QString& currency = QStringLiteral("EUR"));
// The due amount, then up to three rounder notes above it.
QList<qint64> cashTenderQuickAmounts(qint64 dueMinor, const QString& currency);

}  // namespace pos
