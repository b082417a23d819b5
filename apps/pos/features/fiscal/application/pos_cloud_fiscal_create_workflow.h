// What the cloud fiscal create dialog runs for one signed-in session: check a source, issue its
// one journalled command, and look that command up or send it again under its own key. Every
// step checks before and after that the session which started it is still the current one.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/fiscal/data/pos_cloud_fiscal_create_journal.h"
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"

namespace pos {

class PosApiClient;
class POSLocalDatabase;
class RecoveryCipher;
struct FiscalSetupSessionPort;

class POSCloudFiscalCreateWorkflow {
 public:
  POSCloudFiscalCreateWorkflow(POSCloudFiscalCreateScope scope,
                               std::shared_ptr<const PosApiClient> client,
                               std::shared_ptr<POSCloudFiscalCreateJournal> journal,
                               POSCloudFiscalCreateCurrentCheck current);

  const POSCloudFiscalCreateScope& scope() const { return scope_; }

  QCoro::Task<std::optional<POSCloudFiscalCreateCommand>> read(QString locatorType,
                                                               qint64 locatorId);
  // The prepared target; refused with PosStateError "Recover the saved original fiscal command
  // first", nothing sent, while the source has a saved command.
  QCoro::Task<POSCloudFiscalCreateTarget> prepare(QString sourceType, qint64 sourceId);
  // Creates the command under a fresh key, makes it durable, then sends it.
  QCoro::Task<POSCloudFiscalCreateResult> issue(nlohmann::ordered_json customerFields,
                                                qint64 sourceId, QString sourceType,
                                                POSCloudFiscalCreateTarget target);
  // The saved command, exactly as saved, under its key: asked about, or sent again.
  QCoro::Task<POSCloudFiscalCreateResult> lookup(POSCloudFiscalCreateCommand saved);
  QCoro::Task<POSCloudFiscalCreateResult> continueOriginal(POSCloudFiscalCreateCommand saved);

 private:
  void requireCurrent() const;
  QCoro::Task<POSCloudFiscalCreateCommand> original(POSCloudFiscalCreateCommand given);
  QCoro::Task<POSCloudFiscalCreateResult> send(POSCloudFiscalCreateCommand given, QString action);

  POSCloudFiscalCreateScope scope_;
  std::shared_ptr<const PosApiClient> client_;
  std::shared_ptr<POSCloudFiscalCreateJournal> journal_;
  POSCloudFiscalCreateCurrentCheck current_;
};

// Whether the order detail offers cloud fiscal create: not on this build.
inline constexpr bool kPosCloudFiscalCreateOffered = false;

// The workflow of the session the port shows now, or none while it is not signed in. Its check
// holds while the port shows the very client, pairing and staff member it was built for and
// that staff member holds "bill.checkout".
std::shared_ptr<POSCloudFiscalCreateWorkflow> makePosCloudFiscalCreateWorkflow(
    const FiscalSetupSessionPort& session, std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<RecoveryCipher> cipher);

// What the order detail's dialog is handed; asked again on every change of the session state or
// its client. None unless `offered`.
std::shared_ptr<POSCloudFiscalCreateWorkflow> posCloudFiscalCreateWorkflowProvider(
    const FiscalSetupSessionPort& session, std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<RecoveryCipher> cipher, bool offered = kPosCloudFiscalCreateOffered);

}  // namespace pos
