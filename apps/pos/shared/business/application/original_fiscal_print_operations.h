// What the fiscal print dialog's commands decide before they reach the runtime, free of the
// controller: whether an order view is one whose tickets may be printed, that the order holds
// the one ticket asked for, and the operator's inspection as the coordinator takes it.
#pragma once

#include <QList>
#include <QString>
#include <set>
#include <vector>

namespace pos {

class OriginalBusinessOrderView;
struct LocalFiscalPrintView;

inline constexpr const char* kOriginalFiscalPrintContextText =
    "Original fiscal print context changed";
inline constexpr const char* kOriginalFiscalTicketText =
    "Exact original order fiscal ticket required";

// The order's part of the fiscal print context: a takeaway order in EUR of the snapshot's scope
// (by fingerprint) for which money was taken (a cash payment, or a paid amount of at least 1).
// The view must also be an equal copy of one on the snapshot's page; the caller checks that.
bool isOriginalFiscalPrintOrder(const OriginalBusinessOrderView& view, const QString& scopeKey);

// PosStateError "Exact original order fiscal ticket required" unless exactly one of `prints`
// has the fiscal operation key.
void requireOriginalFiscalTicket(const QList<LocalFiscalPrintView>& prints,
                                 const QString& fiscalOperationKey);

// An inspection of a print view, as the runtime's resolve takes it.
struct OriginalFiscalPrintResolution {
  QString fiscalOperationKey;
  QString attemptKey;
  bool allPrinted = false;
  std::set<int> confirmedTargets;
};

// The operator's confirmed target indices of `view` checked before anything is written: a view
// without attempt key fails with PosStateError "Current original paper result must be
// inspected"; an index repeated or outside the view's targets with "Every original printer copy
// must be inspected". All printed exactly when the indices cover every target.
OriginalFiscalPrintResolution originalFiscalPrintResolution(const LocalFiscalPrintView& view,
                                                            const std::vector<int>& confirmed);

}  // namespace pos
