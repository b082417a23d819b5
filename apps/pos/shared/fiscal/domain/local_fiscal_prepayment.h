// Advances on an original order: the order's taxable source lines, the advance invoices already
// issued against them, and the request to plan one more advance. Amounts are euro cents; the
// currency is always "EUR".
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace pos {

// One taxable line of the order, or the part of it one advance invoice covered.
class FiscalPrepaymentTaxLine {
 public:
  // In order, each a PosFormatError: line key and tax class code non-empty, equal to their trimmed
  // form, without CR, LF or NUL and within 80 UTF-8 bytes ("Invalid prepayment source reference");
  // total, then tax, within plus or minus 2^53 - 1 ("Prepayment values must be bounded integers")
  // and not negative ("Invalid prepayment minor amount"); then tax at most total, a rate of 0 to
  // 10000, a known treatment, a rate above 0 for "standard" and "reduced" and rate and tax 0 for
  // the others ("Invalid original prepayment tax facts").
  FiscalPrepaymentTaxLine(const QString& lineKey, const QString& taxClassCode,
                          qint64 rateBasisPoints, const QString& treatment, qint64 totalMinor,
                          qint64 taxMinor);

  // Exactly the six keys of toJson ("Invalid prepayment object fields"), each read by the rules
  // above (a rate that is no bounded integer: "Prepayment values must be bounded integers"; a
  // treatment as a source text), then the constructor.
  static FiscalPrepaymentTaxLine fromJson(const nlohmann::ordered_json& object);

  // line_key, tax_class_code, rate_basis_points, treatment, total_minor, tax_minor.
  nlohmann::ordered_json toJson() const;

  const QString& lineKey() const { return lineKey_; }
  const QString& taxClassCode() const { return taxClassCode_; }
  qint64 rateBasisPoints() const { return rateBasisPoints_; }
  const QString& treatment() const { return treatment_; }
  qint64 totalMinor() const { return totalMinor_; }
  qint64 taxMinor() const { return taxMinor_; }

 private:
  QString lineKey_;
  QString taxClassCode_;
  qint64 rateBasisPoints_;
  QString treatment_;
  qint64 totalMinor_;
  qint64 taxMinor_;
};

// An advance invoice already issued for the order, with the part of each source line it covered.
class FiscalPrepaymentPriorInvoice {
 public:
  // The document number (the earlier advance's fiscal operation key: a source text of at most 26
  // bytes and exactly 26 characters), "F1" or "F2", 1 to 1000 lines, none of total 0, their line
  // keys distinct; any failure is the PosFormatError "Invalid original advance invoice".
  FiscalPrepaymentPriorInvoice(const QString& documentNo, const QString& invoiceType,
                               std::vector<FiscalPrepaymentTaxLine> lines);

  // document_no, invoice_type, kind "advance_payment", currency "EUR", lines.
  nlohmann::ordered_json toJson() const;

  const QString& documentNo() const { return documentNo_; }
  const QString& invoiceType() const { return invoiceType_; }
  const std::vector<FiscalPrepaymentTaxLine>& lines() const { return lines_; }

 private:
  QString documentNo_;
  QString invoiceType_;
  std::vector<FiscalPrepaymentTaxLine> lines_;
};

enum class FiscalPrepaymentOperation { advance };

// The request to plan one advance of `amountMinor` against the source lines, after the prior
// invoices. Kept as the canonical JSON (budget 65536 bytes) of {version 1, operation
// "plan_advance", environment, currency "EUR", amount_minor, source_lines, prior_invoices}.
class FiscalPrepaymentSnapshot {
 public:
  // In order: the environment "test" or "production" (PosFormatError "Explicit prepayment
  // environment required"); the source facts (1 to 1000 source lines and at most 1000 prior
  // invoices: "Invalid prepayment source size"; a repeated source key: "Duplicate prepayment
  // source"; a source total beyond 2^53 - 1: "Prepayment values must be bounded integers"; a
  // repeated document number or more than 1000 prior lines in all: "Duplicate or excessive
  // original invoices"; a prior line of no source key or above what earlier invoices left of its
  // line: "Original invoice exceeds source balance"; a source total of 0: "Empty prepayment amount
  // source"); the amount as a minor amount; an amount from 1 to the source total less the prior
  // total ("Invalid prepayment planning amount"); the canonical text's state errors.
  FiscalPrepaymentSnapshot(const QString& environment, qint64 amountMinor,
                           std::vector<FiscalPrepaymentPriorInvoice> priorInvoices,
                           std::vector<FiscalPrepaymentTaxLine> sourceLines);

  const QString& environment() const { return environment_; }
  FiscalPrepaymentOperation operation() const { return FiscalPrepaymentOperation::advance; }
  QString currency() const { return QStringLiteral("EUR"); }
  qint64 amountMinor() const { return amountMinor_; }
  const std::vector<FiscalPrepaymentTaxLine>& sourceLines() const { return sourceLines_; }
  const std::vector<FiscalPrepaymentPriorInvoice>& priorInvoices() const { return priorInvoices_; }
  const QString& encoded() const { return encoded_; }

 private:
  struct SourceFacts {
    qint64 sourceTotal = 0;
    qint64 priorTotal = 0;
  };
  // The totals, with every prior line checked against what the invoices before it left of its
  // source line.
  static SourceFacts sourceFacts(const std::vector<FiscalPrepaymentTaxLine>& sourceLines,
                                 const std::vector<FiscalPrepaymentPriorInvoice>& priorInvoices);

  QString environment_;
  qint64 amountMinor_;
  std::vector<FiscalPrepaymentTaxLine> sourceLines_;
  std::vector<FiscalPrepaymentPriorInvoice> priorInvoices_;
  QString encoded_;
};

}  // namespace pos
