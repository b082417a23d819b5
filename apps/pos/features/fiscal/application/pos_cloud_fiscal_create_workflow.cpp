/*
 * Takes a cloud fiscal create command from the check of its source to the service's answer, with
 * the journal as the lasting record in between. prepare() brings the target that issue() needs,
 * and issue() saves the command before sending it. lookup() and continueOriginal() share send(),
 * which reads the command back from the journal first. When the session has changed, these steps
 * end in an exception instead of a result.
 */
#include "apps/pos/features/fiscal/application/pos_cloud_fiscal_create_workflow.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

// The right every cloud fiscal create step needs of the signed-in staff member.
const QString kCloudFiscalCreatePermission = QStringLiteral("bill.checkout");

// All slashes at the end are removed, so base addresses that differ only there give the same
// scope; one ending in two slashes loses both.
QString cloudFiscalCreateOrigin(QString baseUrl) {
  while (baseUrl.endsWith(QLatin1Char('/'))) baseUrl.chop(1);
  return baseUrl;
}

}  // namespace

POSCloudFiscalCreateWorkflow::POSCloudFiscalCreateWorkflow(
    POSCloudFiscalCreateScope scope, std::shared_ptr<const PosApiClient> client,
    std::shared_ptr<POSCloudFiscalCreateJournal> journal, POSCloudFiscalCreateCurrentCheck current)
    : scope_(std::move(scope)),
      client_(std::move(client)),
      journal_(std::move(journal)),
      current_(std::move(current)) {
  // The members are tested because the parameters have already been moved from.
  if (!client_ || !journal_ || !current_)
    throw PosArgumentError(QStringLiteral("Cloud fiscal create workflow requires its parts"));
}

void POSCloudFiscalCreateWorkflow::requireCurrent() const {
  if (!current_())
    throw PosStateError(QStringLiteral("Current cloud fiscal employee session changed"));
}

QCoro::Task<std::optional<POSCloudFiscalCreateCommand>> POSCloudFiscalCreateWorkflow::read(
    QString locatorType, qint64 locatorId) {
  auto reading = journal_->read(scope_, std::move(locatorType), locatorId);
  co_return co_await reading;
}

QCoro::Task<POSCloudFiscalCreateTarget> POSCloudFiscalCreateWorkflow::prepare(QString sourceType,
                                                                              qint64 sourceId) {
  requireCurrent();
  auto reading = journal_->read(scope_, sourceType, sourceId);
  const std::optional<POSCloudFiscalCreateCommand> saved = co_await reading;
  // A new command would get a key of its own, so the service could not recognise it as a repeat of
  // the saved one and the source might be issued twice.
  if (saved) throw PosStateError(QStringLiteral("Recover the saved original fiscal command first"));
  auto preparing = client_->prepareCloudFiscalCreate(
      createPosIdempotencyKey(QStringLiteral("fiscal-prepare")), sourceId, sourceType);
  const POSCloudFiscalCreateResult prepared = co_await preparing;
  // The session may change during the await; the answer then belongs to an earlier login and is
  // not handed on.
  requireCurrent();
  co_return *prepared.target();
}

QCoro::Task<POSCloudFiscalCreateResult> POSCloudFiscalCreateWorkflow::issue(
    nlohmann::ordered_json customerFields, qint64 sourceId, QString sourceType,
    POSCloudFiscalCreateTarget target) {
  requireCurrent();
  const QString key = createPosIdempotencyKey(QStringLiteral("fiscal-issue"));
  POSCloudFiscalCreateCommand command = POSCloudFiscalCreateCommand::create(
      scope_, sourceType, sourceId, key, target, customerFields);
  auto preparing = journal_->prepare(std::move(command));
  // What the journal hands back is sent, not the command built above, so the request matches the
  // record.
  const POSCloudFiscalCreateCommand saved = co_await preparing;
  // Durable from here on: whatever happens next, the same command is looked up or sent again.
  requireCurrent();
  auto sending = client_->executeCloudFiscalCreate(saved, QStringLiteral("issue"));
  POSCloudFiscalCreateResult result = co_await sending;
  // Throwing here does not undo the request: the service may have carried it out. The command is
  // in the journal, and lookup() can ask for its outcome.
  requireCurrent();
  co_return result;
}

// Finds the journal's own copy of a command the caller holds. The scope is compared first, so a
// command of another employee or terminal is refused before the journal is read.
QCoro::Task<POSCloudFiscalCreateCommand> POSCloudFiscalCreateWorkflow::original(
    POSCloudFiscalCreateCommand given) {
  requireCurrent();
  if (given.scope().key() != scope_.key())
    throw PosStateError(QStringLiteral("Original fiscal employee scope changed"));
  auto reading = journal_->read(scope_, given.locatorType(), given.locatorId());
  std::optional<POSCloudFiscalCreateCommand> saved = co_await reading;
  // The whole encoded forms must match, so a command that is missing or no longer the one saved is
  // refused and nothing is sent.
  if (!saved || saved->encoded() != given.encoded())
    throw PosStateError(QStringLiteral("Accurate original fiscal command is unavailable"));
  requireCurrent();
  co_return std::move(*saved);
}

// Both repeat paths differ only in the action word. The session needs no check before the request,
// as original() ends with one.
QCoro::Task<POSCloudFiscalCreateResult> POSCloudFiscalCreateWorkflow::send(
    POSCloudFiscalCreateCommand given, QString action) {
  auto finding = original(std::move(given));
  const POSCloudFiscalCreateCommand saved = co_await finding;
  auto sending = client_->executeCloudFiscalCreate(saved, action);
  POSCloudFiscalCreateResult result = co_await sending;
  requireCurrent();
  co_return result;
}

QCoro::Task<POSCloudFiscalCreateResult> POSCloudFiscalCreateWorkflow::lookup(
    POSCloudFiscalCreateCommand saved) {
  auto sending = send(std::move(saved), QStringLiteral("lookup"));
  co_return co_await sending;
}

QCoro::Task<POSCloudFiscalCreateResult> POSCloudFiscalCreateWorkflow::continueOriginal(
    POSCloudFiscalCreateCommand saved) {
  // The same action as the first sending in issue(), but with the saved command and its key, which
  // lets the service treat it as a repeat.
  auto sending = send(std::move(saved), QStringLiteral("issue"));
  co_return co_await sending;
}

std::shared_ptr<POSCloudFiscalCreateWorkflow> makePosCloudFiscalCreateWorkflow(
    const FiscalSetupSessionPort& session, std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<RecoveryCipher> cipher) {
  if (!session.read || !session.client)
    throw PosArgumentError(QStringLiteral("Cloud fiscal create workflow requires the session"));
  const std::shared_ptr<const PosApiClient> client = session.client();
  const FiscalSetupSessionView then = session.read();
  // Being signed out is an ordinary state and gives no workflow, whereas a port without its
  // functions is a caller's error and throws above.
  if (!client || !then.authenticated) return nullptr;
  // The functions are copied because the check outlives this call and must not refer to the
  // session parameter.
  const auto read = session.read;
  const auto clientOf = session.client;
  // The very client object, not an equal one: a new login hands out another.
  POSCloudFiscalCreateCurrentCheck current = [read, clientOf, client, then] {
    // The check holds the first client itself, so its address cannot be reused by a later one and
    // comparing pointers is reliable.
    if (clientOf().get() != client.get()) return false;
    const FiscalSetupSessionView now = read();
    // The permission is read afresh and not compared with the earlier view: losing this right
    // fails the check, while changes to other rights do not matter. A workflow can be built
    // without the right, but its checks then fail.
    return now.authenticated && now.baseUrl == then.baseUrl &&
           now.restaurantId == then.restaurantId && now.terminalId == then.terminalId &&
           now.staffNo == then.staffNo && now.permissions.contains(kCloudFiscalCreatePermission);
  };
  POSCloudFiscalCreateScope scope(cloudFiscalCreateOrigin(client->baseUrl()), then.restaurantId,
                                  then.terminalId, then.staffNo);
  // The journal gets a copy of the check, so this must come before the check is moved into the
  // workflow.
  auto journal = std::make_shared<POSCloudFiscalCreateJournal>(std::move(database),
                                                               std::move(cipher), current);
  return std::make_shared<POSCloudFiscalCreateWorkflow>(std::move(scope), client,
                                                        std::move(journal), std::move(current));
}

std::shared_ptr<POSCloudFiscalCreateWorkflow> posCloudFiscalCreateWorkflowProvider(
    const FiscalSetupSessionPort& session, std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<RecoveryCipher> cipher, bool offered) {
  // When not offered, neither the session nor the database is touched.
  if (!offered) return nullptr;
  return makePosCloudFiscalCreateWorkflow(session, std::move(database), std::move(cipher));
}

}  // namespace pos
