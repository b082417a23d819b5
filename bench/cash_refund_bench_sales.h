// Cash sales of the terminal's own acts refunded a unit at a time, two refunds per sale, for the
// hand-run timing programs that need many real refunds.
#pragma once

#include <string>

#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/support/business_journal_fixture.h"

namespace pos::bench {

// A 26-character fiscal key: `prefix` (six characters) and `number` in twenty digits.
inline std::string benchFiscalKey(const char* prefix, int number) {
  return QStringLiteral("%1%2")
      .arg(QLatin1String(prefix))
      .arg(number, 20, 10, QChar(u'0'))
      .toStdString();
}

// Sales O-<n> paid by P-<n> in cash (F2 01JAQZ…<n>) from n = `first`, each refunded twice by the
// refund act (R-<m>, correction 01JAQY…<m>, m from `first`), a second apart, until `refunds`
// refunds are made. `sold` sees each sale's payment as it is collected, `refunded` each refund
// as it is written.
template <typename Sold, typename Refunded>
void refundCashSalesTwice(pos::test::BusinessJournalFixture& f, int refunds, int first, Sold sold,
                          Refunded refunded) {
  using namespace pos::test;
  int written = 0;
  for (int sale = first; written < refunds; ++sale) {
    const MutationOrder order =
        f.createOrder(JournalOrderShape::numbered("O-" + std::to_string(sale)));
    JournalCash cash;
    cash.paymentNo = "P-" + std::to_string(sale);
    cash.key = "op-pay-" + cash.paymentNo;
    cash.fiscalKey = benchFiscalKey("01JAQZ", sale);
    f.collectCash(order, cash);
    sold(order, cash);
    for (int leg = 0; leg < 2 && written < refunds; ++leg) {
      const int number = first + written++;
      f.world().core->clock().advance(1000);
      JournalRefund refund;
      refund.refundNo = "R-" + std::to_string(number);
      refund.key = "op-refund-" + refund.refundNo;
      refund.correctionKey = benchFiscalKey("01JAQY", number);
      refund.selections = replacementSaleUnit(f, QString::fromStdString(cash.fiscalKey));
      f.refundCash(cash.paymentNo, refund);
      refunded(refund, number);
    }
  }
}

}  // namespace pos::bench
