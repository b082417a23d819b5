/*
 * Keeps two values for the order action, each resolved by a coroutine and replaced whenever a
 * watched object or the session changes. A rebuild turns the shared liveness flag false, makes a
 * new flag, drops the value, emits `changed` and, where the inputs allow it, starts a resolve that
 * carries the new flag. After its wait a resolve publishes only if that flag is still the source's
 * own, so a late result of an older build is discarded. The workflow comes from the business
 * runtime once the application version is known. The history reader is built here and kept only if
 * its first read finds a request.
 */
#include "apps/pos/shared/business/application/cloud_invoice_replacement_sources.h"

#include <QTimer>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/application/cloud_invoice_replacement_source_history_reader.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// One missing permission is enough to fail; other entries in the list make no difference.
bool cloudSetListed(const QStringList& permissions) {
  for (const QString& permission : cloudReplacementPermissions()) {
    if (!permissions.contains(permission)) return false;
  }
  return true;
}

// The reader holds where the runtime's fiscal core vouches for it: the native core, never the
// desktop one.
class VouchedSourceHistoryReader final : public CloudInvoiceReplacementSourceHistoryReader {
 public:
  VouchedSourceHistoryReader(std::shared_ptr<FiscalCoreService> core, PosApiClient client,
                             FiscalPairingContext pairing,
                             std::function<bool(const QString&)> hasPermission,
                             std::function<bool()> isCurrent,
                             std::shared_ptr<LocalFiscalIdentityRepository> identity,
                             QString staffNo)
      : CloudInvoiceReplacementSourceHistoryReader(std::move(client), std::move(pairing),
                                                   std::move(hasPermission), std::move(isCurrent),
                                                   std::move(identity), std::move(staffNo)),
        core_(std::move(core)) {}

 protected:
  // Asked on every isCurrentReader call, so a core that stops being available stops the reader at
  // its next check. Without a core the answer is false.
  bool fiscalCoreVouchesForReader() const override { return core_ && core_->available(); }

 private:
  std::shared_ptr<FiscalCoreService> core_;
};

}  // namespace

// ---- The workflow ----

CloudInvoiceReplacementWorkflowSource::CloudInvoiceReplacementWorkflowSource(Options options,
                                                                             QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Checked before anything is connected, because rebuild and resolve call these functions without
  // testing them.
  if (!options_.session.read || !options_.session.client || !options_.appVersion)
    throw PosArgumentError(QStringLiteral("The cloud replacement source lacks its session"));
  if (options_.runtime) {
    connect(options_.runtime, &OriginalBusinessRuntimeSource::changed, this,
            &CloudInvoiceReplacementWorkflowSource::rebuild);
    // Qt clears QPointers before it emits `destroyed`, so this rebuild finds no runtime and leaves
    // the value empty.
    connect(options_.runtime, &QObject::destroyed, this,
            &CloudInvoiceReplacementWorkflowSource::rebuild);
  }
  rebuild();
}

CloudInvoiceReplacementWorkflowSource::~CloudInvoiceReplacementWorkflowSource() {
  // A resolve that is still waiting shares this flag and sees it turn false, although the source
  // is gone.
  if (alive_) *alive_ = false;
}

std::shared_ptr<CloudInvoiceReplacementWorkflow> CloudInvoiceReplacementWorkflowSource::read()
    const {
  // The kept failure is thrown on every read until the next rebuild clears it.
  if (failure_) std::rethrow_exception(failure_);
  return value_;
}

void CloudInvoiceReplacementWorkflowSource::sessionChanged() {
  // Compares the client objects, not their contents: a new object with the same address still
  // causes a rebuild.
  if (options_.session.client().get() != seenClient_.get()) rebuild();
}

// The old flag goes false and the value is dropped before `changed` is emitted, so a listener that
// reads at once gets none and not the outdated workflow. A second `changed` follows when the
// resolve gets as far as an outcome.
void CloudInvoiceReplacementWorkflowSource::rebuild() {
  if (alive_) *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  value_.reset();
  failure_ = nullptr;
  seenClient_ = options_.session.client();
  ++builds_;
  emit changed();
  resolve(QPointer<CloudInvoiceReplacementWorkflowSource>(this), alive_);
}

// Tests the flag's value and also that it is the source's present flag, then that the runtime
// still permits the replacement and the session still has the same client object. It is asked on
// both sides of the version read.
bool CloudInvoiceReplacementWorkflowSource::holds(
    const std::shared_ptr<bool>& alive, const std::shared_ptr<const PosApiClient>& client,
    const std::shared_ptr<OriginalBusinessRuntime>& runtime) const {
  return *alive && alive == alive_ && client && runtime &&
         runtime->canReplaceCloudSimplifiedInvoice() &&
         options_.session.client().get() == client.get();
}

// Static, with a QPointer, since the source may be destroyed during the wait. A QCoro task runs at
// once up to its first suspension, so `self` needs no test before the version read but does after
// it.
QCoro::Task<> CloudInvoiceReplacementWorkflowSource::resolve(
    QPointer<CloudInvoiceReplacementWorkflowSource> self, std::shared_ptr<bool> alive) {
  // A runtime that is still opening answers with `changed`, which builds this value again.
  OriginalBusinessRuntimeSource* runtimes = self->options_.runtime.data();
  if (!runtimes || runtimes->opening()) co_return;
  std::shared_ptr<OriginalBusinessRuntime> runtime;
  try {
    runtime = runtimes->read();
  } catch (...) {
    // A failure the runtime source holds leaves this value at none. Only a refusal raised while
    // the workflow itself is made is kept for read().
    co_return;
  }
  const std::shared_ptr<const PosApiClient> client = self->options_.session.client();
  if (!self->holds(alive, client, runtime)) co_return;
  std::optional<QString> version;
  try {
    auto reading = self->options_.appVersion();
    version = co_await reading;
  } catch (...) {
    // An unreadable version ends the resolve without a value and without a failure.
    version.reset();
  }
  // `self` is tested first, as the later parts dereference it. If the client was exchanged during
  // the version read, holds fails and nothing is published.
  if (!self || !version || !self->holds(alive, client, runtime)) co_return;
  try {
    self->value_ = runtime->cloudInvoiceReplacementWorkflow(client, *version);
  } catch (...) {
    self->failure_ = std::current_exception();
  }
  // Emitted for a workflow and for a kept failure alike, so a listener must expect read() to
  // throw.
  emit self->changed();
}

// ---- The source history of one document ----

struct CloudInvoiceReplacementSourceHistorySource::Capture {
  // Weak on purpose: the source owns the reader, whose callbacks own this capture. A strong
  // pointer back would close a cycle, and the reader may also outlive the source.
  QPointer<CloudInvoiceReplacementSourceHistorySource> source;
  std::shared_ptr<bool> alive;
  std::shared_ptr<const PosApiClient> client;
  // The session as it was at the rebuild; holds compares the live one with it.
  FiscalSetupSessionView session;
};

CloudInvoiceReplacementSourceHistorySource::CloudInvoiceReplacementSourceHistorySource(
    Options options, QString documentNo, QObject* parent)
    : QObject(parent), options_(std::move(options)), documentNo_(std::move(documentNo)) {
  if (!options_.session.read || !options_.session.client)
    throw PosArgumentError(QStringLiteral("The cloud source history lacks its session"));
  if (options_.runtime) {
    connect(options_.runtime, &OriginalBusinessRuntimeSource::changed, this,
            &CloudInvoiceReplacementSourceHistorySource::rebuild);
  }
  if (options_.bindingRevision) {
    connect(options_.bindingRevision, &FiscalIssuerBindingRevision::changed, this,
            &CloudInvoiceReplacementSourceHistorySource::rebuild);
  }
  rebuild();
}

// Disposed: the checks of every reader it built turn false for good.
CloudInvoiceReplacementSourceHistorySource::~CloudInvoiceReplacementSourceHistorySource() {
  if (alive_) *alive_ = false;
}

// The state is compared by object identity, so a newly published state object rebuilds the value
// even when its contents are equal.
void CloudInvoiceReplacementSourceHistorySource::sessionChanged() {
  const FiscalSetupSessionView now = options_.session.read();
  if (now.stateObject != seenState_ || options_.session.client().get() != seenClient_.get())
    rebuild();
}

// The flag and the source pointer come first because the rest reads the source's options. The
// session is read anew on each call, so a change is noticed even before sessionChanged has run.
bool CloudInvoiceReplacementSourceHistorySource::holds(const std::shared_ptr<Capture>& capture) {
  if (!*capture->alive) return false;
  CloudInvoiceReplacementSourceHistorySource* source = capture->source.data();
  if (!source || source->alive_ != capture->alive) return false;
  if (source->options_.session.client().get() != capture->client.get()) return false;
  const FiscalSetupSessionView now = source->options_.session.read();
  const FiscalSetupSessionView& then = capture->session;
  // The permissions are taken from the live session, not from the snapshot: one withdrawn since
  // the rebuild makes the reader stale.
  return fiscalSetupSameSession(now, then) && cloudSetListed(now.permissions);
}

void CloudInvoiceReplacementSourceHistorySource::rebuild() {
  if (alive_) *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  value_.reset();
  resolving_ = false;
  const FiscalSetupSessionView session = options_.session.read();
  // Noted before the early returns below, so that sessionChanged compares with the latest session
  // even when no read was started.
  seenState_ = session.stateObject;
  seenClient_ = options_.session.client();
  ++builds_;
  emit changed();
  // A document number of any other form reads nothing.
  if (!isFiscalUlid(documentNo_) || !options_.database) return;
  // Without a complete pairing and the full permission set the value stays none. Restaurant 12
  // with terminal 0, for example, starts no read.
  if (!seenClient_ || !session.authenticated || session.restaurantId <= 0 ||
      session.terminalId <= 0 || session.staffNo.isEmpty() || !cloudSetListed(session.permissions))
    return;
  auto capture = std::make_shared<Capture>(Capture{this, alive_, seenClient_, session});
  // Set before the call, because resolve may finish without suspending and clear it; set
  // afterwards, it would stay true with no read under way.
  resolving_ = true;
  resolve(QPointer<CloudInvoiceReplacementSourceHistorySource>(this), std::move(capture));
}

// Builds a reader and runs its read once as a probe. The state found is not kept: whoever uses the
// reader reads again.
QCoro::Task<> CloudInvoiceReplacementSourceHistorySource::resolve(
    QPointer<CloudInvoiceReplacementSourceHistorySource> self, std::shared_ptr<Capture> capture) {
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader;
  try {
    const std::function<bool()> isCurrent = [capture] { return holds(capture); };
    // A stale capture answers no to every permission. After holds has passed, `source` is known to
    // be non-null and may be dereferenced.
    const std::function<bool(const QString&)> hasPermission = [capture](const QString& permission) {
      if (!holds(capture)) return false;
      return capture->source->options_.session.read().permissions.contains(permission);
    };
    const FiscalSetupSessionView& session = capture->session;
    FiscalPairingContext pairing(originalPairingOrigin(capture->client->baseUrl()),
                                 session.restaurantId, session.terminalId);
    reader = std::make_shared<VouchedSourceHistoryReader>(
        self->options_.core, *capture->client, std::move(pairing), hasPermission, isCurrent,
        createAndroidFiscalIdentityRepository(self->options_.database, self->options_.messenger),
        session.staffNo);
    auto reading = reader->read(self->documentNo_);
    const std::optional<LocalCloudInvoiceReplacementSourceState> found = co_await reading;
    if (!found) reader.reset();
  } catch (...) {
    // Every failure counts as no reader, including the refusal for two unfinished requests.
    reader.reset();
  }
  // A superseded resolve must leave `resolving_` alone, since by then the flag describes the newer
  // build.
  if (!self || self->alive_ != capture->alive) co_return;
  self->resolving_ = false;
  // The session may have changed with no rebuild yet, in which case the reader is dropped.
  // `changed` is still emitted, because the read has ended either way.
  if (reader && holds(capture)) self->value_ = std::move(reader);
  emit self->changed();
}

}  // namespace pos
