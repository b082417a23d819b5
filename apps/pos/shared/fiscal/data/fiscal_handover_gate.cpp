#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"

#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

// Whether the scope's installation holds any cloud handover control row.
QCoro::Task<bool> holdsHandoverControl(POSLocalDatabase& database, PosTransaction* transaction,
                                       QString installationNo) {
  std::function<bool(PosSqlConnection&)> step = [installationNo](PosSqlConnection& c) {
    const std::optional<PosSqlValue> present = c.scalar(
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM pos_local_queue_items WHERE "
                       "queue_type = ? AND entity_id = ?)"),
        std::vector<PosSqlValue>{QString::fromLatin1(kPosCloudHandoverControl), installationNo});
    const auto* value = present ? std::get_if<qint64>(&*present) : nullptr;
    return value == nullptr || *value != 0;
  };
  auto checking = fiscalDataRun(database, transaction, std::move(step));
  co_return co_await checking;
}

// Until the journal reads and proves the handover states, a scope with any of them is refused
// and one without passes: nothing rests on a handover state that was never checked.
class InterimFiscalHandoverGate final : public FiscalHandoverGate {
 public:
  explicit InterimFiscalHandoverGate(std::shared_ptr<POSLocalDatabase> database)
      : database_(std::move(database)) {}

  QCoro::Task<void> requireNewGrant(LocalFiscalScope scope, std::optional<FiscalInstant>,
                                    PosTransaction* transaction) override {
    auto checking = refuseHandoverStates(scope, transaction, kFiscalHandoverForbidsGrantText);
    co_await checking;
  }
  QCoro::Task<void> requireWrite(LocalFiscalScope scope, QString,
                                 PosTransaction* transaction) override {
    auto checking = refuseHandoverStates(scope, transaction, kFiscalHandoverFrozenText);
    co_await checking;
  }
  QCoro::Task<QString> requireIssuerTransitionClosure(LocalFiscalScope scope, qint64,
                                                      PosTransaction*) override {
    scope.validate();
    throw PosStateError(QString::fromLatin1(kFiscalHandoverIncompleteText));
    co_return QString();
  }

 private:
  QCoro::Task<void> refuseHandoverStates(LocalFiscalScope scope, PosTransaction* transaction,
                                         const char* refusal) {
    scope.validate();
    auto checking = holdsHandoverControl(*database_, transaction, scope.installationNo());
    if (co_await checking) throw PosStateError(QString::fromLatin1(refusal));
  }

  std::shared_ptr<POSLocalDatabase> database_;
};

}  // namespace

std::shared_ptr<FiscalHandoverGate> posFiscalHandoverGate(
    std::shared_ptr<POSLocalDatabase> database) {
  if (!database) throw PosArgumentError(QStringLiteral("A local database is required"));
  return std::make_shared<InterimFiscalHandoverGate>(std::move(database));
}

}  // namespace pos
