// The request of one fiscal record the core prepares.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// The kinds of fiscal record the core prepares; a record request names its operation "issue".
enum class FiscalCoreOperation { issue };

// The record's operation and environment, the document's issued date and number text, and the
// request text {version 2, operation, environment, issue_timezone, document, tax_summaries,
// invoice_snapshot} the core receives.
class FiscalRecordSnapshot {
 public:
  // The request of an issued record. Checks no values: `document`'s issued_date_snapshot must
  // be a text, and its document_number_text and fiscal_document_no texts where present (else
  // PosTypeError). The text keeps the parts as given, in their own member order.
  static FiscalRecordSnapshot issue(const nlohmann::ordered_json& document,
                                    FiscalCoreEnvironment environment,
                                    const nlohmann::ordered_json& invoiceSnapshot,
                                    const QString& issueTimezone,
                                    const nlohmann::ordered_json& taxSummaries);

  FiscalCoreOperation operation() const { return operation_; }
  FiscalCoreEnvironment environment() const { return environment_; }
  const QString& issuedDateSnapshot() const { return issuedDateSnapshot_; }
  // document_number_text, else fiscal_document_no, trimmed; else empty.
  const QString& documentNumberText() const { return documentNumberText_; }
  const QString& encoded() const { return encoded_; }

 private:
  FiscalRecordSnapshot(FiscalCoreOperation operation, FiscalCoreEnvironment environment,
                       QString issuedDateSnapshot, QString documentNumberText, QString encoded)
      : operation_(operation),
        environment_(environment),
        issuedDateSnapshot_(std::move(issuedDateSnapshot)),
        documentNumberText_(std::move(documentNumberText)),
        encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;

  FiscalCoreOperation operation_;
  FiscalCoreEnvironment environment_;
  QString issuedDateSnapshot_;
  QString documentNumberText_;
  QString encoded_;
};

}  // namespace pos
