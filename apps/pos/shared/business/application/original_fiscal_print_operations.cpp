#include "apps/pos/shared/business/application/original_fiscal_print_operations.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

bool isOriginalFiscalPrintOrder(const OriginalBusinessOrderView& view, const QString& scopeKey) {
  const OriginalBusinessOrderViewFields& fields = view.fields();
  return fields.scope.scopeKey() == scopeKey && fields.orderType == QLatin1String("takeaway") &&
         fields.currency == QLatin1String("EUR") &&
         (fields.payment.has_value() || fields.paidMinor >= 1);
}

void requireOriginalFiscalTicket(const QList<LocalFiscalPrintView>& prints,
                                 const QString& fiscalOperationKey) {
  qsizetype matching = 0;
  for (const LocalFiscalPrintView& print : prints) {
    if (print.operationKey == fiscalOperationKey) ++matching;
  }
  if (matching != 1) throw PosStateError(QString::fromLatin1(kOriginalFiscalTicketText));
}

OriginalFiscalPrintResolution originalFiscalPrintResolution(const LocalFiscalPrintView& view,
                                                            const std::vector<int>& confirmed) {
  if (!view.attemptKey)
    throw PosStateError(QStringLiteral("Current original paper result must be inspected"));
  const int targets = static_cast<int>(view.targets().size());
  std::set<int> indices;
  for (int index : confirmed) {
    // A repeated index would collapse in the set and pass for another copy's confirmation.
    if (index < 0 || index >= targets || !indices.insert(index).second)
      throw PosStateError(QStringLiteral("Every original printer copy must be inspected"));
  }
  OriginalFiscalPrintResolution resolution;
  resolution.fiscalOperationKey = view.operationKey;
  resolution.attemptKey = *view.attemptKey;
  resolution.allPrinted = targets > 0 && static_cast<int>(indices.size()) == targets;
  resolution.confirmedTargets = std::move(indices);
  return resolution;
}

}  // namespace pos
