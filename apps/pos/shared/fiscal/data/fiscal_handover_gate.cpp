#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

class UnprovenFiscalHandoverGate final : public FiscalHandoverGate {
 public:
  QCoro::Task<void> requireNewGrant(LocalFiscalScope, std::optional<FiscalInstant>,
                                    PosTransaction*) override {
    throw PosStateError(QString::fromLatin1(kFiscalHandoverForbidsGrantText));
    co_return;
  }
  QCoro::Task<void> requireWrite(LocalFiscalScope, QString, PosTransaction*) override {
    throw PosStateError(QString::fromLatin1(kFiscalHandoverFrozenText));
    co_return;
  }
  QCoro::Task<QString> requireIssuerTransitionClosure(LocalFiscalScope scope, qint64,
                                                      PosTransaction*) override {
    scope.validate();
    throw PosStateError(QString::fromLatin1(kFiscalHandoverIncompleteText));
    co_return QString();
  }
};

}  // namespace

std::shared_ptr<FiscalHandoverGate> posFiscalHandoverGate(std::shared_ptr<POSLocalDatabase>) {
  return std::make_shared<UnprovenFiscalHandoverGate>();
}

}  // namespace pos
