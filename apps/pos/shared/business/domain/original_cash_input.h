// What a cash dialog of the original business workspace returns, in minor units of the currency.
#pragma once

#include <QtGlobal>
#include <memory>
#include <optional>
#include <utility>

namespace pos {

class FiscalCashInvoiceRecipient;

class OriginalCashInput {
 public:
  OriginalCashInput(qint64 tipMinor, qint64 tenderedMinor, qint64 changeMinor,
                    std::optional<qint64> advanceAmountMinor,
                    std::shared_ptr<const FiscalCashInvoiceRecipient> recipient)
      : tipMinor_(tipMinor),
        tenderedMinor_(tenderedMinor),
        changeMinor_(changeMinor),
        advanceAmountMinor_(advanceAmountMinor),
        recipient_(std::move(recipient)) {}

  qint64 tipMinor() const { return tipMinor_; }
  // The cash received.
  qint64 tenderedMinor() const { return tenderedMinor_; }
  // The cash received beyond the principal plus the tip; 0 when nothing is beyond.
  qint64 changeMinor() const { return changeMinor_; }
  // The principal entered, only in the dialog of a cash payment in advance.
  const std::optional<qint64>& advanceAmountMinor() const { return advanceAmountMinor_; }
  // The invoice recipient chosen in the dialog; null when none was.
  const FiscalCashInvoiceRecipient* recipient() const { return recipient_.get(); }

 private:
  qint64 tipMinor_;
  qint64 tenderedMinor_;
  qint64 changeMinor_;
  std::optional<qint64> advanceAmountMinor_;
  std::shared_ptr<const FiscalCashInvoiceRecipient> recipient_;
};

}  // namespace pos
