// What the cashier types into a benefit form, turned into integers: money in minor units,
// percentages in basis points (10000 = 100 %), and the discount a rate gives on a base.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace pos {

// Without `fractionDigits`: a money amount of `currency` through the shared money parser,
// negatives refused. With it: a plain decimal (comma or point) scaled by 10^fractionDigits,
// with no more fraction digits than that; no value when the text or the result does not fit.
std::optional<qint64> parseCashierMoneyMinor(const QString& text,
                                             const QString& currency = QStringLiteral("EUR"),
                                             std::optional<int> fractionDigits = std::nullopt);

// A percentage with at most two decimals, as basis points in 1..10000.
std::optional<qint64> parseCashierPercentageBasisPoints(const QString& text);

// The discount `basisPoints` gives on `baseMinor`, a half minor unit rounding up; 0 for a base
// or rate of 0 or less, and never more than the base (rates above 100 % count as 100 %).
qint64 percentageDiscountMinor(qint64 baseMinor, qint64 basisPoints);

}  // namespace pos
