// What the conflict panels show for the service's codes: never a bare code where the operator
// needs a meaning. Each function is pure over its arguments and the UI language and never
// fails; an unknown or empty code still gets a text.
#pragma once

#include <QRgb>
#include <QString>
#include <QStringView>

namespace pos {

struct OfflineConflictSummary;

// Matched exactly (case and blanks count); anything else reads as a failed offline check.
QString conflictTypeLabel(QStringView langCode, const QString& conflictType);

// Lower-cased, not trimmed: "critical" and "error", "info", and everything else a warning.
QString severityLabel(QStringView langCode, const QString& severity);
QRgb severityColor(const QString& severity);

// Matched exactly; another code is shown as it came, an empty one as "-".
QString operationTypeLabel(QStringView langCode, const QString& operationType);

// Trimmed and lower-cased; "-" for nothing, else the explanation, " · " and the code.
QString processingErrorLabel(QStringView langCode, const QString& processingError);

// The local and the server amount in the summary's currency, or `fallbackCurrency` when the
// summary names none.
QString amountComparison(QStringView langCode, const OfflineConflictSummary& summary,
                         const QString& fallbackCurrency);

}  // namespace pos
