// The taxable source of an original order that advances, final prepayments and prepaid
// consumption adjustments spend: the order state, its invoice and one tax line per invoice line.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

namespace pos {

// The core's answer {version 1, state, invoice, tax_lines}, checked row by row against the
// order's invoice lines and kept as its canonical JSON (budget 4194304 bytes).
class FiscalOriginalOrderPrepaymentSource {
 public:
  // In order: PosFormatError "Original advance source exceeds bounds" beyond 4194304 UTF-8 bytes,
  // before the text is read; the reader's errors; "Exact native original advance source required"
  // for another key set, version, a non-object invoice or 0 or more than 200 tax lines; the state
  // decoder's errors, unchanged; "Native original advance invoice differs from its state" for a
  // cancelled state, another invoice shape or invoice lines that are not canonically the state's;
  // the tax lines' own errors, then "Original advance source lines differ" for repeated keys or
  // another count; "Native tax source is not this invoice" at the first row whose invoice line
  // does not carry its tax line's key, money, rate and treatment ("standard" for "reduced"); an
  // invoice line that is no object is a PosTypeError.
  static FiscalOriginalOrderPrepaymentSource fromCore(const QString& text);

  // The order state the source belongs to.
  const FiscalOriginalOrderMutationState& state() const { return state_; }
  // The tax lines, each read again with FiscalPrepaymentTaxLine::fromJson.
  std::vector<FiscalPrepaymentTaxLine> sourceLines() const;
  // A copy of the invoice {version, issuer_address_snapshot, lines}.
  nlohmann::ordered_json invoiceSnapshot() const;
  // The canonical text of the whole answer.
  const QString& encoded() const { return encoded_; }

 private:
  FiscalOriginalOrderPrepaymentSource(QString encoded, FiscalOriginalOrderMutationState state)
      : encoded_(std::move(encoded)), state_(std::move(state)) {}

  QString encoded_;
  FiscalOriginalOrderMutationState state_;
};

}  // namespace pos
