// What the double's advance and final settlement generators share: strict reads of the request
// they answer (a missing or ill-typed member fails loudly) and shares of a line's tax.
#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"

namespace pos::test {

[[noreturn]] inline void failFiscalDouble(const char* what) {
  throw PosStateError(QStringLiteral("Fiscal core double: ") + QString::fromLatin1(what));
}

inline const nlohmann::ordered_json& fiscalDoubleMember(const nlohmann::ordered_json& object,
                                                        const char* key) {
  if (!object.is_object() || !object.contains(key)) {
    throw PosStateError(QStringLiteral("Fiscal core double: a request lacks ") +
                        QString::fromLatin1(key));
  }
  return object.at(key);
}

// The facts of a simplified receipt in euros as the double issues one: its taxable part, tax
// and total, when and in which zone it was issued, and the basis of its payment.
inline nlohmann::ordered_json fiscalDoubleReceiptFacts(qint64 taxable, qint64 tax, qint64 total,
                                                       const FiscalIssueTimeValues& issued,
                                                       const QString& timezone,
                                                       const char* paymentBasis) {
  nlohmann::ordered_json facts = nlohmann::ordered_json::object();
  facts["document_type"] = "receipt";
  facts["provider_invoice_type_snapshot"] = "F2";
  facts["currency"] = "EUR";
  facts["subtotal_minor"] = taxable;
  facts["tax_minor"] = tax;
  facts["total_minor"] = total;
  facts["operation_at_snapshot"] = fiscalUtf8(issued.issuedAt);
  facts["operation_date_snapshot"] = fiscalUtf8(issued.issuedDateSnapshot);
  facts["operation_timezone_snapshot"] = fiscalUtf8(timezone);
  facts["operation_date_rule_version"] = 2;
  facts["payment_basis_snapshot"] = paymentBasis;
  return facts;
}

inline qint64 fiscalDoubleInteger(const nlohmann::ordered_json& object, const char* key) {
  const std::optional<qint64> number = fiscalStrictInteger(fiscalDoubleMember(object, key));
  if (!number) failFiscalDouble("a request member is not an integer");
  return *number;
}

inline std::string fiscalDoubleLineKey(const nlohmann::ordered_json& line) {
  const nlohmann::ordered_json& key = fiscalDoubleMember(line, "line_key");
  if (!key.is_string()) failFiscalDouble("a line key is not a text");
  return key.get<std::string>();
}

// `whole` times part / total, rounded half up; exactly `whole` for the whole total.
inline qint64 fiscalDoubleShare(qint64 whole, qint64 part, qint64 total) {
  if (total <= 0) return 0;
  return static_cast<qint64>((static_cast<__int128>(whole) * part + total / 2) / total);
}

// What a part adds to the share of `whole` that `before` of `total` already carried.
inline qint64 fiscalDoubleIncrement(qint64 whole, qint64 before, qint64 part, qint64 total) {
  return fiscalDoubleShare(whole, before + part, total) - fiscalDoubleShare(whole, before, total);
}

// The orders' summaries by ascending rate, without their subtotal.
inline nlohmann::ordered_json fiscalDoubleTaxSummaries(
    const std::map<qint64, FiscalDoubleTaxGroup>& groups) {
  qint64 subtotal = 0;
  return fiscalDoubleTaxSummaries(groups, subtotal);
}

}  // namespace pos::test
