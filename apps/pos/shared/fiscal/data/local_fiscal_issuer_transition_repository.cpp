/*
 * Keeps a journal of fiscal issuer changes in pos_local_queue_items, where a row holds one change
 * away from one source registration. A change gains a generation, then a registration receipt,
 * then confirmation, through prepare, retainRegistration and confirm in that order. Before each
 * step the row is read again, the chain of changes is walked from the original registration and
 * the closure digest is recomputed. Native prepare and confirm calls run between database
 * transactions, so a run that stops midway can be repeated from the row. Disagreement between
 * journal, native identity and closure ends in FiscalIdentityRecoveryRequired.
 */
#include "apps/pos/shared/fiscal/data/local_fiscal_issuer_transition_repository.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using TransitionArgs = std::vector<PosSqlValue>;

// Being noreturn, it lets callers dereference an optional straight after the check that calls it.
[[noreturn]] void requireTransitionRecovery() { throw FiscalIdentityRecoveryRequired(); }

// A member of a restored payload; restoring proved every one is there.
const Json& transitionMember(const Json& payload, const char* key) {
  // Uses find because operator[] on a const document has undefined behaviour for an absent key.
  // The returned reference points into the payload, so the payload must outlive it.
  const auto found = payload.find(key);
  if (found == payload.end()) requireTransitionRecovery();
  return *found;
}

// Null and a value of another type both give none, so callers that need the text must test for it.
std::optional<QString> transitionPayloadText(const Json& payload, const char* key) {
  const Json& value = transitionMember(payload, key);
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

bool isTransitionPayloadUlid(const Json& payload, const char* key) {
  const std::optional<QString> text = transitionPayloadText(payload, key);
  return text && isFiscalUlid(*text);
}

// Marks the rows of this journal in a table that other queue types can share; restore() and the
// update in saveIn() both insist on it.
QString transitionControlType() { return QString::fromLatin1(kPosFiscalIssuerTransitionControl); }

// The temporary from values() lives until the whole expression ends, so the member reference stays
// valid while it is serialized. Comparing canonical texts makes two contexts equal by content.
QString transitionContextText(const LocalFiscalIssuerTransitionState& state) {
  return fiscalCanonicalJson(transitionMember(state.values(), "transition_context"),
                             kFiscalIssuerTransitionPayloadMaxBytes);
}

}  // namespace

// Parses the stored text on every call and returns a separate document. Changing the result does
// not change the state; a change has to go through save(). Callers that keep a reference to a
// member must first hold the document in a local.
Json LocalFiscalIssuerTransitionState::values() const { return readFiscalJson(payload_); }

// This proves that the context is consistent within itself. Whether its source is the registration
// the chain has really reached is decided in resolve(), by scope key.
AndroidIssuerTransitionContext LocalFiscalIssuerTransitionState::transition() const {
  const Json payload = values();
  const Json& context = transitionMember(payload, "transition_context");
  // The context is checked against its own source: the registration it was accepted for.
  const auto invalid = [] {
    return PosFormatError(QStringLiteral("Invalid fiscal issuer transition context"));
  };
  // Both lookups test for absence, so an incomplete context fails as PosFormatError and not as an
  // exception of the JSON library.
  const auto registration = context.find("source_registration");
  if (registration == context.end() || !registration->is_object()) throw invalid();
  const auto scope = registration->find("scope");
  if (scope == registration->end()) throw invalid();
  return AndroidIssuerTransitionContext::fromResponse(context, LocalFiscalScope::fromJson(*scope));
}

// Derived from the payload on each call and not stored beside it, so the target cannot drift from
// the recorded context.
NativeFiscalIssuerTarget LocalFiscalIssuerTransitionState::target() const {
  return NativeFiscalIssuerTarget::fromContext(pairing_, rootGeneration(), transition());
}

QString LocalFiscalIssuerTransitionState::rootGeneration() const {
  const std::optional<QString> root = transitionPayloadText(values(), "root_generation");
  if (!root) requireTransitionRecovery();
  return *root;
}

// None means that no native preparation has been recorded yet; resumePreparation() and resolve()
// branch on exactly this.
std::optional<QString> LocalFiscalIssuerTransitionState::generation() const {
  return transitionPayloadText(values(), "generation");
}

// The stored document is checked again on each call against the generation and the transition, so
// a receipt for another change throws here. Null gives none, while a receipt without a generation
// requires recovery.
std::optional<BoundAndroidIssuerRegistration> LocalFiscalIssuerTransitionState::receipt() const {
  const Json payload = values();
  const Json& document = transitionMember(payload, "registration_receipt");
  if (document.is_null()) return std::nullopt;
  const std::optional<QString> issuer = generation();
  if (!issuer) requireTransitionRecovery();
  return BoundAndroidIssuerRegistration::fromResponse(document, *issuer, transition());
}

// The digest taken when the change was recorded; closure() compares it with a newly computed one.
QString LocalFiscalIssuerTransitionState::closureSHA256() const {
  const std::optional<QString> digest = transitionPayloadText(values(), "closure_sha256");
  if (!digest) requireTransitionRecovery();
  return *digest;
}

bool LocalFiscalIssuerTransitionState::confirmed() const {
  const Json payload = values();
  const Json& value = transitionMember(payload, "confirmed");
  return value.is_boolean() && value.get<bool>();
}

// None until a generation is recorded, because the handoff names the new generation together with
// the source environment and the target.
std::optional<QString> LocalFiscalIssuerTransitionState::ownerRegistration() const {
  const std::optional<QString> issuer = generation();
  if (!issuer) return std::nullopt;
  return fiscalOwnerRegistrationHandoff(transition().sourceRegistration().scope().environment(),
                                        *issuer, target());
}

LocalFiscalIssuerTransitionRepository::LocalFiscalIssuerTransitionRepository(
    std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<LocalFiscalIdentityRepository> identities, BinaryMessenger* messenger,
    std::shared_ptr<FiscalHandoverGate> handover, std::function<QDateTime()> clock)
    : database_(std::move(database)),
      identities_(std::move(identities)),
      issuers_(messenger),
      handover_(std::move(handover)),
      clock_(std::move(clock)) {
  if (!database_ || !identities_ || !handover_) {
    throw PosArgumentError(QStringLiteral("Fiscal issuer journal requires its sources"));
  }
  // Identity reads join the transactions opened here, so both repositories must hold the same
  // database object; otherwise one step would mix two databases.
  if (identities_->database() != database_) {
    throw PosArgumentError(QStringLiteral("Fiscal issuer journal must share the owning database"));
  }
  // An empty clock falls back to the current UTC time; row times are stored as whole seconds since
  // the epoch.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Built from the pairing and the source generation, not the new one, because the new one is
// unknown at insertion. For context "ctx" and source "G1" the key is
// "issuer-transition-v1:ctx:G1".
QString LocalFiscalIssuerTransitionRepository::key(const QString& contextKey,
                                                   const QString& sourceGeneration) {
  return QStringLiteral("issuer-transition-v1:") + contextKey + QLatin1Char(':') + sourceGeneration;
}

// Turns a raw row into a state, and is where the rows read here are checked. It goes from outside
// in: size, columns, payload members, allowed combinations, canonical spelling, then the values
// derived from the context. The accessors rely on these checks, so a new payload member must be
// added here and in prepareIn() together.
LocalFiscalIssuerTransitionState LocalFiscalIssuerTransitionRepository::restore(
    const POSLocalQueueItem& row, const FiscalPairingContext& pairing) {
  // The limit counts UTF-8 bytes, not QString units: "é" is one unit but two bytes. Checking first
  // keeps an oversized text away from the parser.
  if (static_cast<qint64>(fiscalUtf8(row.payloadJson).size()) >
      kFiscalIssuerTransitionPayloadMaxBytes) {
    requireTransitionRecovery();
  }
  // These columns keep the values prepareIn() inserted for the whole life of the row; progress is
  // recorded in the payload alone. A row that other queue handling has retried or given another
  // status therefore fails.
  if (row.queueType != transitionControlType() || row.status != QLatin1String("uncertain") ||
      row.entityType != QLatin1String("fiscal_pairing") || row.entityId != pairing.key() ||
      row.attempts != 0 || row.eventId != 0) {
    requireTransitionRecovery();
  }
  // Not JSON at all fails in the reader with its own text.
  const Json payload = readFiscalJson(row.payloadJson);
  // Must come before the at() calls below, which throw a JSON library exception for an absent key.
  if (!fiscalDocumentHasKeys(
          payload, {"version", "context_key", "root_generation", "transition_context",
                    "closure_sha256", "generation", "registration_receipt", "confirmed"})) {
    requireTransitionRecovery();
  }
  // The integer test is needed besides the comparison, since the JSON library treats 1.0 as equal
  // to 1.
  const Json& version = payload.at("version");
  const std::optional<QString> closure = transitionPayloadText(payload, "closure_sha256");
  if (!version.is_number_integer() || version != 1 ||
      transitionPayloadText(payload, "context_key") != pairing.key() ||
      !isTransitionPayloadUlid(payload, "root_generation") || !closure ||
      !isFiscalFingerprint(*closure) || !payload.at("confirmed").is_boolean() ||
      !payload.at("transition_context").is_object()) {
    requireTransitionRecovery();
  }
  // Null stands for "not prepared yet"; any other value must be a ULID.
  const Json& generation = payload.at("generation");
  const bool confirmed = payload.at("confirmed").get<bool>();
  if (!generation.is_null() && !isTransitionPayloadUlid(payload, "generation")) {
    requireTransitionRecovery();
  }
  const bool hasReceipt = !payload.at("registration_receipt").is_null();
  // Leaves four combinations of generation, receipt and confirmed: none of them, generation alone,
  // generation with receipt, and all three. A receipt without a generation, or a confirmation
  // without a receipt, is refused.
  if ((generation.is_null() && (hasReceipt || confirmed)) || (confirmed && !hasReceipt)) {
    requireTransitionRecovery();
  }
  // Any other spelling of the same content is a changed row.
  try {
    if (fiscalCanonicalJson(payload, kFiscalIssuerTransitionPayloadMaxBytes) != row.payloadJson) {
      requireTransitionRecovery();
    }
  } catch (const PosStateError&) {
    requireTransitionRecovery();
  }

  // The state is built only now because target() reads the context, whose presence and type were
  // proved above.
  LocalFiscalIssuerTransitionState state(row.id, pairing, row.payloadJson);
  const NativeFiscalIssuerTarget target = state.target();
  // Ties the row to its own content: the key is rebuilt from the source generation inside the
  // context, so a payload copied under another key does not pass.
  if (row.dedupeKey != key(pairing.key(), target.sourceGeneration()) ||
      target.contextKey() != pairing.key()) {
    requireTransitionRecovery();
  }
  const std::optional<QString> issuer = state.generation();
  // A change has to lead to a new generation. With root G0 and source G1, a recorded generation of
  // G0 or G1 would point the chain back at a registration it has already left.
  if (issuer && (*issuer == target.rootGeneration() || *issuer == target.sourceGeneration())) {
    requireTransitionRecovery();
  }
  // A stored registration must still answer the change it was received for.
  state.receipt();
  return state;
}

// Returns the changes in no promised order, since the query has no ORDER BY; resolve() orders them
// by their source. One row that cannot be restored fails the whole listing, so a damaged change is
// not skipped.
QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>>
LocalFiscalIssuerTransitionRepository::history(FiscalPairingContext pairing,
                                               PosTransaction* transaction) {
  const QString contextKey = pairing.key();
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> step = [contextKey](
                                                                              PosSqlConnection& c) {
    return c.selectRows<POSLocalQueueItem>(QStringLiteral("WHERE queue_type = ? AND entity_id = ?"),
                                           TransitionArgs{transitionControlType(), contextKey});
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSLocalQueueItem> rows = co_await reading;
  std::vector<LocalFiscalIssuerTransitionState> states;
  states.reserve(rows.size());
  for (const POSLocalQueueItem& row : rows) states.push_back(restore(row, pairing));
  co_return states;
}

// Finds the registration now in force by following confirmed changes from the root. For example,
// with G0 to G1 confirmed and G1 to G2 unconfirmed, it returns the registration of G1 and keeps
// the second change as pending. Along the way it also proves the journal against the native store,
// which is why callers run it even when they drop the result.
QCoro::Task<RegisteredFiscalScope> LocalFiscalIssuerTransitionRepository::resolve(
    FiscalPairingContext pairing, RegisteredFiscalScope root, QString rootGeneration,
    PosTransaction* transaction) {
  auto reading = identities_->read(transaction);
  const std::optional<NativeFiscalIdentity> installation = co_await reading;
  // The chain hangs on the installation's own identity, so that must be confirmed and be the very
  // generation the caller calls the root.
  if (!installation || installation->phase != QLatin1String("confirmed") ||
      installation->generation != rootGeneration) {
    requireTransitionRecovery();
  }
  if (root.scope().installationGeneration() != rootGeneration ||
      root.scope().serverOrigin() != pairing.origin()) {
    requireTransitionRecovery();
  }

  auto listing = history(pairing, transaction);
  const std::vector<LocalFiscalIssuerTransitionState> states = co_await listing;
  // Maps each source generation to the index of the change that leaves it, so the walk needs no
  // ordered list.
  std::map<QString, size_t> bySource;
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i].rootGeneration() != rootGeneration) requireTransitionRecovery();
    // Two changes from one registration would be a branch.
    if (!bySource.emplace(states[i].target().sourceGeneration(), i).second) {
      requireTransitionRecovery();
    }
  }

  RegisteredFiscalScope reached = root;
  std::optional<size_t> lastConfirmed;
  std::optional<size_t> pending;
  // Serves twice: a repeated row id reveals a loop, and the final count reveals rows the walk did
  // not reach.
  std::set<qint64> visited;
  for (;;) {
    const auto next = bySource.find(reached.scope().installationGeneration());
    if (next == bySource.end()) break;
    const LocalFiscalIssuerTransitionState& state = states[next->second];
    // Without this test a loop of confirmed changes would keep the walk going forever.
    if (!visited.insert(state.rowId()).second) requireTransitionRecovery();
    // An equal generation is not enough; the whole scope key of the change's source must equal
    // that of the registration reached.
    if (state.transition().sourceRegistration().scope().scopeKey() != reached.scope().scopeKey()) {
      requireTransitionRecovery();
    }
    // An unconfirmed change does not move the head. It is already counted as visited, so it passes
    // the final count, while any row that follows it stays unvisited and fails.
    if (!state.confirmed()) {
      pending = next->second;
      break;
    }
    const std::optional<QString> issuer = state.generation();
    if (!issuer) requireTransitionRecovery();
    // Earlier steps are looked up by generation in the native history, because the current
    // identity read further down can speak for one change only.
    auto asking = issuers_.readHistory(pairing.key(), *issuer, rootGeneration);
    const std::optional<NativeFiscalIssuerIdentity> confirmedIdentity = co_await asking;
    nativeMatches(confirmedIdentity, state, true);
    lastConfirmed = next->second;
    const std::optional<BoundAndroidIssuerRegistration> receipt = state.receipt();
    if (!receipt) requireTransitionRecovery();
    // The scope in the receipt supplies the generation for the next lookup, which is how one
    // change links to the following one.
    reached = receipt->registeredScope();
  }
  // One unbranched chain from the root, with at most one unconfirmed change, at its end.
  if (visited.size() != states.size()) requireTransitionRecovery();

  // The walk covered the journal; this compares its end with the identity the native store holds
  // now.
  auto askingCurrent = issuers_.read(pairing.key(), rootGeneration);
  const std::optional<NativeFiscalIssuerIdentity> current = co_await askingCurrent;
  // Without a recorded generation the native store may be one step ahead, as when a run stopped
  // after the native prepare. If its identity is not for the pending target, it must still belong
  // to the last confirmed change, or be absent when there is none.
  if (!pending || !states[*pending].generation()) {
    if (pending && current && current->target().matches(states[*pending].target())) {
      // Prepared natively, its generation not yet recorded.
      if (current->phase() != QLatin1String("prepared")) requireTransitionRecovery();
    } else if (!lastConfirmed) {
      if (current) requireTransitionRecovery();
    } else {
      nativeMatches(current, states[*lastConfirmed], true);
    }
  } else {
    // Confirmation is not demanded, since the native side may or may not have been confirmed
    // before the row was. If it was, nativeMatches() still compares it with the receipt.
    nativeMatches(current, states[*pending], false);
  }
  co_return reached;
}

// Passes only when the pairing has had no issuer change at all. Both sides are asked, because a
// native identity without a row is as much a contradiction as a row.
QCoro::Task<void> LocalFiscalIssuerTransitionRepository::requireUnbound(
    FiscalPairingContext pairing, QString rootGeneration, PosTransaction* transaction) {
  auto listing = history(pairing, transaction);
  const std::vector<LocalFiscalIssuerTransitionState> states = co_await listing;
  if (!states.empty()) requireTransitionRecovery();
  auto asking = issuers_.read(pairing.key(), rootGeneration);
  const std::optional<NativeFiscalIssuerIdentity> current = co_await asking;
  if (current) requireTransitionRecovery();
}

// Reads the row again by id and proves it continues the state given. Root generation, context and
// closure digest must be equal; generation, receipt and confirmation may have been added since,
// but not removed or replaced.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::load(
    LocalFiscalIssuerTransitionState state, PosTransaction* transaction) {
  const qint64 rowId = state.rowId();
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> step = [rowId](
                                                                              PosSqlConnection& c) {
    // Selecting by id alone is enough here, because restore() checks the queue type and the
    // pairing.
    return c.selectRows<POSLocalQueueItem>(QStringLiteral("WHERE id = ?"), TransitionArgs{rowId});
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSLocalQueueItem> rows = co_await reading;
  if (rows.empty()) requireTransitionRecovery();
  LocalFiscalIssuerTransitionState reloaded = restore(rows.front(), state.pairing());
  // A row may only have moved forward from what was read before.
  if (reloaded.rootGeneration() != state.rootGeneration() ||
      transitionContextText(reloaded) != transitionContextText(state) ||
      reloaded.closureSHA256() != state.closureSHA256()) {
    requireTransitionRecovery();
  }
  // A generation missing from the older state may be present now; one already seen must be the
  // same.
  if (const std::optional<QString> issuer = state.generation();
      issuer && reloaded.generation() != issuer) {
    requireTransitionRecovery();
  }
  if (const std::optional<BoundAndroidIssuerRegistration> receipt = state.receipt(); receipt) {
    const std::optional<BoundAndroidIssuerRegistration> kept = reloaded.receipt();
    if (!kept || kept->fingerprint() != receipt->fingerprint()) requireTransitionRecovery();
  }
  if (state.confirmed() && !reloaded.confirmed()) requireTransitionRecovery();
  co_return reloaded;
}

// Encodes the new values under the same byte limit restore() applies, then writes them inside the
// caller's transaction when one is given.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::save(
    LocalFiscalIssuerTransitionState state, nlohmann::ordered_json values,
    FiscalSessionCheck session, PosTransaction* transaction) {
  current(session);
  const QString encoded = fiscalCanonicalJson(values, kFiscalIssuerTransitionPayloadMaxBytes);
  std::function<QCoro::Task<LocalFiscalIssuerTransitionState>(PosTransaction&)> body =
      [this, state, encoded, session](PosTransaction& joined) {
        return saveIn(joined, state, encoded, session);
      };
  auto saving = database_->transaction(transaction, std::move(body));
  co_return co_await saving;
}

// Returns the row as read back, not the values sent, so what was written passes restore() and the
// forward-only rule of load() before the transaction can commit.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::saveIn(
    PosTransaction& transaction, LocalFiscalIssuerTransitionState state, QString encoded,
    FiscalSessionCheck session) {
  const qint64 rowId = state.rowId();
  const QString before = state.payload();
  const qint64 now = clock_().toSecsSinceEpoch();
  // Compare-and-set on the payload read: a row rewritten since then is not overwritten.
  std::function<int(PosSqlConnection&)> step = [rowId, before, encoded, now](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = ?, "
                                    "updated_at = ? WHERE id = ? AND payload_json = ? AND "
                                    "queue_type = ?"),
                     TransitionArgs{encoded, now, rowId, before, transitionControlType()});
  };
  auto writing = transaction.run(std::move(step));
  // A count of zero means the row is gone, has another type or no longer holds the payload that
  // was read.
  if (co_await writing != 1) requireTransitionRecovery();
  // Uses the same transaction so that the reload sees the update just made.
  auto reloading = load(state, &transaction);
  LocalFiscalIssuerTransitionState reloaded = co_await reloading;
  current(session);
  co_return reloaded;
}

// An empty check counts as a changed session. Callers repeat this after waiting, because the
// session may change while a coroutine is suspended; inside a transaction the exception also keeps
// the step from completing.
void LocalFiscalIssuerTransitionRepository::current(const FiscalSessionCheck& session) {
  if (!session || !session()) {
    throw PosStateError(QString::fromLatin1(kFiscalIssuerTransitionSessionChangedText));
  }
}

// Compares a native identity with a journal row by target and generation. A state without a
// generation does not match, since an empty optional equals no text.
void LocalFiscalIssuerTransitionRepository::nativeMatches(
    const std::optional<NativeFiscalIssuerIdentity>& identity,
    const LocalFiscalIssuerTransitionState& state, bool requireConfirmed) {
  if (!identity || !identity->target().matches(state.target()) ||
      identity->generation() != state.generation()) {
    requireTransitionRecovery();
  }
  if (requireConfirmed && !identity->isConfirmed()) requireTransitionRecovery();
  // Applies even when confirmation was not required: an identity that is already confirmed must
  // carry the installation number and fingerprint of the stored receipt, so a confirmed identity
  // without a receipt fails.
  if (identity->isConfirmed()) {
    const std::optional<BoundAndroidIssuerRegistration> receipt = state.receipt();
    if (!receipt ||
        identity->installationNo() != receipt->registeredScope().scope().installationNo() ||
        identity->registrationSha256() != receipt->fingerprint()) {
      requireTransitionRecovery();
    }
  }
}

// Fetches the original binding itself and hands it to resolve(), so the walk starts from the
// stored root and not from anything the caller supplies.
QCoro::Task<RegisteredFiscalScope> LocalFiscalIssuerTransitionRepository::verifyChain(
    LocalFiscalIssuerTransitionState state, PosTransaction* transaction) {
  auto reading = identities_->read(transaction);
  const std::optional<NativeFiscalIdentity> installation = co_await reading;
  auto binding = identities_->originalBinding(state.pairing(), transaction);
  const std::optional<RegisteredFiscalScope> root = co_await binding;
  const QString rootGeneration = state.rootGeneration();
  if (!installation || installation->phase != QLatin1String("confirmed") ||
      installation->generation != rootGeneration || !root) {
    requireTransitionRecovery();
  }
  auto resolving = resolve(state.pairing(), *root, rootGeneration, transaction);
  co_return co_await resolving;
}

// The common entry check of the later steps. It returns the freshly loaded row, which may be ahead
// of the one passed in, so callers must go on with the result and not with their own copy.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::provenState(
    LocalFiscalIssuerTransitionState state, FiscalSessionCheck session,
    PosTransaction* transaction) {
  current(session);
  auto loading = load(std::move(state), transaction);
  const LocalFiscalIssuerTransitionState read = co_await loading;
  auto verifying = verifyChain(read, transaction);
  co_await verifying;
  auto proving = closure(read, transaction);
  co_await proving;
  co_return read;
}

// Has the gate prove the source's closure again, up to the last record sequence named in the
// context. A digest that differs from the stored one means the closed source is no longer what it
// was when the change was recorded.
QCoro::Task<void> LocalFiscalIssuerTransitionRepository::closure(
    LocalFiscalIssuerTransitionState state, PosTransaction* transaction) {
  const RegisteredFiscalScope source = state.transition().sourceRegistration();
  auto proving = handover_->requireIssuerTransitionClosure(
      source.scope(), source.lastRecordSequence(), transaction);
  const QString digest = co_await proving;
  if (digest != state.closureSHA256()) requireTransitionRecovery();
}

// Works in two stages: the row is committed first, then the native side is prepared. A stop in
// between leaves a row without a generation, and asking again with the same context picks it up.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::prepare(
    FiscalPairingContext pairing, AndroidIssuerTransitionContext context,
    FiscalSessionCheck session) {
  std::function<QCoro::Task<LocalFiscalIssuerTransitionState>(PosTransaction&)> body =
      [this, pairing, context, session](PosTransaction& transaction) {
        return prepareIn(transaction, pairing, context, session);
      };
  auto recording = database_->transaction(nullptr, std::move(body));
  LocalFiscalIssuerTransitionState recorded = co_await recording;
  // The native preparation runs outside the transaction that recorded the change.
  auto resuming = resumePreparation(std::move(recorded), session);
  co_return co_await resuming;
}

// Proves the existing chain before adding to it, then either returns the row already kept for this
// source or inserts a new one.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::prepareIn(
    PosTransaction& transaction, FiscalPairingContext pairing,
    AndroidIssuerTransitionContext context, FiscalSessionCheck session) {
  current(session);
  auto reading = identities_->read(&transaction);
  const std::optional<NativeFiscalIdentity> installation = co_await reading;
  auto binding = identities_->originalBinding(pairing, &transaction);
  const std::optional<RegisteredFiscalScope> root = co_await binding;
  if (!installation || installation->phase != QLatin1String("confirmed") || !root) {
    requireTransitionRecovery();
  }
  const QString rootGeneration = installation->generation;
  // Gives the registration a new change has to start from, and fails early if the journal and the
  // native store disagree.
  auto resolving = resolve(pairing, *root, rootGeneration, &transaction);
  const RegisteredFiscalScope head = co_await resolving;
  current(session);

  const RegisteredFiscalScope& source = context.sourceRegistration();
  const QString sourceGeneration = source.scope().installationGeneration();
  auto listing = history(pairing, &transaction);
  const std::vector<LocalFiscalIssuerTransitionState> states = co_await listing;
  // Runs before the check for open changes, so repeating a request finds its own row even while
  // that row is unconfirmed.
  for (const LocalFiscalIssuerTransitionState& state : states) {
    if (state.target().sourceGeneration() != sourceGeneration) continue;
    // The same change asked again resumes its row; another one from that source is a fork.
    if (transitionContextText(state) != context.canonicalJson()) requireTransitionRecovery();
    co_return state;
  }
  // One open change at a time: a new one is refused until every earlier change is confirmed.
  for (const LocalFiscalIssuerTransitionState& state : states) {
    if (!state.confirmed()) requireTransitionRecovery();
  }
  // A new change must leave from the head. After a confirmed change from G0 to G1, a context whose
  // source is G1 is accepted and one from an unrelated G5 is not.
  if (head.scope().scopeKey() != source.scope().scopeKey()) requireTransitionRecovery();

  auto proving = handover_->requireIssuerTransitionClosure(
      head.scope(), source.lastRecordSequence(), &transaction);
  const QString digest = co_await proving;

  const qint64 now = clock_().toSecsSinceEpoch();
  // Writes all eight members at once, with null for what is not known yet, because restore() asks
  // for the full set of keys even in a new row.
  Json payload = Json::object();
  payload["version"] = 1;
  payload["context_key"] = fiscalUtf8(pairing.key());
  payload["root_generation"] = fiscalUtf8(rootGeneration);
  payload["transition_context"] = context.toJson();
  payload["closure_sha256"] = fiscalUtf8(digest);
  payload["generation"] = nullptr;
  payload["registration_receipt"] = nullptr;
  payload["confirmed"] = false;
  const QString encoded = fiscalCanonicalJson(payload, kFiscalIssuerTransitionPayloadMaxBytes);
  const QString dedupe = key(pairing.key(), sourceGeneration);
  const QString contextKey = pairing.key();
  std::function<qint64(PosSqlConnection&)> insert = [encoded, dedupe, contextKey,
                                                     now](PosSqlConnection& c) {
    // The fixed status, entity type and zero counts are the ones restore() requires; changing them
    // in one place alone would make new rows unreadable.
    c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                             "entity_type, entity_id, event_id, payload_json, attempts, "
                             "available_at, created_at, updated_at) "
                             "VALUES (?, 'uncertain', ?, 'fiscal_pairing', ?, 0, ?, 0, ?, ?, ?)"),
              TransitionArgs{transitionControlType(), dedupe, contextKey, encoded, now, now, now});
    // Read in the same step and on the same connection as the insert, before another insert can
    // replace the value.
    return c.lastInsertRowId();
  };
  auto inserting = transaction.run(std::move(insert));
  const qint64 rowId = co_await inserting;
  current(session);
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> readBack =
      [rowId](PosSqlConnection& c) {
        return c.selectRows<POSLocalQueueItem>(QStringLiteral("WHERE id = ?"),
                                               TransitionArgs{rowId});
      };
  auto readingBack = transaction.run(std::move(readBack));
  const std::vector<POSLocalQueueItem> rows = co_await readingBack;
  if (rows.size() != 1) requireTransitionRecovery();
  // Restoring the stored row inside the transaction means a row that could not be read later is
  // not committed in the first place.
  co_return restore(rows.front(), pairing);
}

// Can be repeated: a recorded generation returns at once, otherwise the native side is asked and
// its generation written. If a run stopped between the two, resolve() accepts the prepared native
// identity that has no generation in the row.
QCoro::Task<LocalFiscalIssuerTransitionState>
LocalFiscalIssuerTransitionRepository::resumePreparation(LocalFiscalIssuerTransitionState state,
                                                         FiscalSessionCheck session) {
  auto proving = provenState(std::move(state), session, nullptr);
  const LocalFiscalIssuerTransitionState read = co_await proving;
  current(session);
  if (read.generation()) co_return read;

  auto preparing = issuers_.prepare(read.target());
  const NativeFiscalIssuerIdentity prepared = co_await preparing;
  current(session);
  // Only an identity for this very target, still in the prepared phase, may supply the generation.
  if (!prepared.target().matches(read.target()) || prepared.phase() != QLatin1String("prepared")) {
    requireTransitionRecovery();
  }
  std::function<QCoro::Task<LocalFiscalIssuerTransitionState>(PosTransaction&)> body =
      [this, read, prepared, session](PosTransaction& transaction) {
        return recordGenerationIn(transaction, read, prepared, session);
      };
  auto recording = database_->transaction(nullptr, std::move(body));
  co_return co_await recording;
}

// The native call ran outside any transaction, so the row and the closure are proved again here
// before the generation is written.
QCoro::Task<LocalFiscalIssuerTransitionState>
LocalFiscalIssuerTransitionRepository::recordGenerationIn(PosTransaction& transaction,
                                                          LocalFiscalIssuerTransitionState read,
                                                          NativeFiscalIssuerIdentity prepared,
                                                          FiscalSessionCheck session) {
  current(session);
  auto loading = load(read, &transaction);
  const LocalFiscalIssuerTransitionState again = co_await loading;
  auto proving = closure(again, &transaction);
  co_await proving;
  if (const std::optional<QString> kept = again.generation(); kept) {
    // Another run recorded it meanwhile: only the same generation is the same preparation.
    if (*kept != prepared.generation()) requireTransitionRecovery();
    co_return again;
  }
  // With no generation recorded, nothing else in the payload should have moved either, so any
  // difference requires recovery.
  if (again.payload() != read.payload()) requireTransitionRecovery();
  Json values = again.values();
  values["generation"] = fiscalUtf8(prepared.generation());
  auto saving = save(again, std::move(values), session, &transaction);
  co_return co_await saving;
}

QCoro::Task<LocalFiscalIssuerTransitionState>
LocalFiscalIssuerTransitionRepository::retainRegistration(LocalFiscalIssuerTransitionState state,
                                                          nlohmann::ordered_json document,
                                                          FiscalSessionCheck session) {
  std::function<QCoro::Task<LocalFiscalIssuerTransitionState>(PosTransaction&)> body =
      [this, state, document, session](PosTransaction& transaction) {
        return retainIn(transaction, state, document, session);
      };
  auto retaining = database_->transaction(nullptr, std::move(body));
  co_return co_await retaining;
}

// Keeps the first valid registration answer and leaves the row untouched on later ones. A
// generation must already be recorded, because the answer is checked against it.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::retainIn(
    PosTransaction& transaction, LocalFiscalIssuerTransitionState state,
    nlohmann::ordered_json document, FiscalSessionCheck session) {
  auto proving = provenState(std::move(state), session, &transaction);
  const LocalFiscalIssuerTransitionState read = co_await proving;
  const std::optional<QString> issuer = read.generation();
  if (!issuer) requireTransitionRecovery();
  const BoundAndroidIssuerRegistration registration =
      BoundAndroidIssuerRegistration::fromResponse(document, *issuer, read.transition());
  const std::optional<BoundAndroidIssuerRegistration> kept = read.receipt();
  if (!kept) {
    Json values = read.values();
    // Stores the parsed registration's own form, not the received document, so what is kept has
    // already passed the check against generation and transition.
    values["registration_receipt"] = registration.toJson();
    auto saving = save(read, std::move(values), session, &transaction);
    co_return co_await saving;
  }
  // A repeated answer may carry another status or sequence; those are not recorded.
  if (registration.registeredScope().scope().scopeKey() !=
      kept->registeredScope().scope().scopeKey()) {
    requireTransitionRecovery();
  }
  current(session);
  // Returns the row with the receipt kept first, even if the repeated answer differs in its status
  // or sequence.
  co_return read;
}

// Runs in three parts: prove the row in one transaction, confirm natively outside it, then mark
// the row in a second transaction. If it stops after the native confirmation, the row is still
// unconfirmed and a repeat passes, because the confirmed identity matches the stored receipt.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::confirm(
    LocalFiscalIssuerTransitionState state, FiscalSessionCheck session) {
  std::function<QCoro::Task<LocalFiscalIssuerTransitionState>(PosTransaction&)> start =
      [this, state, session](PosTransaction& transaction) {
        return confirmStartIn(transaction, state, session);
      };
  auto starting = database_->transaction(nullptr, std::move(start));
  const LocalFiscalIssuerTransitionState read = co_await starting;
  // A row confirmed earlier needs no further native call; its chain and closure were proved again
  // just before.
  if (read.confirmed()) co_return read;

  const std::optional<BoundAndroidIssuerRegistration> receipt = read.receipt();
  if (!receipt) requireTransitionRecovery();
  auto asking = issuers_.read(read.pairing().key(), read.rootGeneration());
  const std::optional<NativeFiscalIssuerIdentity> identity = co_await asking;
  current(session);
  // Accepts a prepared or an already confirmed identity, and also proves that one is present
  // before it is dereferenced below.
  nativeMatches(identity, read, false);
  // An identity confirmed before with these values is sent again; the store repeats it.
  auto confirming = issuers_.confirm(*identity, receipt->registeredScope().scope().installationNo(),
                                     receipt->fingerprint());
  co_await confirming;
  current(session);

  std::function<QCoro::Task<LocalFiscalIssuerTransitionState>(PosTransaction&)> finish =
      [this, read, session](PosTransaction& transaction) {
        return confirmFinishIn(transaction, read, session);
      };
  auto finishing = database_->transaction(nullptr, std::move(finish));
  co_return co_await finishing;
}

// The receipt is demanded here because it supplies the installation number and fingerprint that
// the native confirmation needs.
QCoro::Task<LocalFiscalIssuerTransitionState> LocalFiscalIssuerTransitionRepository::confirmStartIn(
    PosTransaction& transaction, LocalFiscalIssuerTransitionState state,
    FiscalSessionCheck session) {
  auto proving = provenState(std::move(state), session, &transaction);
  const LocalFiscalIssuerTransitionState read = co_await proving;
  if (!read.receipt()) requireTransitionRecovery();
  current(session);
  co_return read;
}

// Everything read before the native call may be out of date, so the row, closure and receipt are
// checked again before the flag is set.
QCoro::Task<LocalFiscalIssuerTransitionState>
LocalFiscalIssuerTransitionRepository::confirmFinishIn(PosTransaction& transaction,
                                                       LocalFiscalIssuerTransitionState started,
                                                       FiscalSessionCheck session) {
  current(session);
  auto loading = load(started, &transaction);
  LocalFiscalIssuerTransitionState again = co_await loading;
  auto proving = closure(again, &transaction);
  co_await proving;
  const std::optional<BoundAndroidIssuerRegistration> receipt = again.receipt();
  const std::optional<BoundAndroidIssuerRegistration> before = started.receipt();
  // The native side was confirmed with the fingerprint of the earlier receipt, so the row must
  // still hold that same one.
  if (!receipt || !before || receipt->fingerprint() != before->fingerprint()) {
    requireTransitionRecovery();
  }
  // Another run may have set the flag meanwhile; the write is then skipped but the chain is still
  // checked.
  if (!again.confirmed()) {
    Json values = again.values();
    values["confirmed"] = true;
    auto saving = save(again, std::move(values), session, &transaction);
    again = co_await saving;
  }
  auto binding = identities_->originalBinding(again.pairing(), &transaction);
  const std::optional<RegisteredFiscalScope> root = co_await binding;
  if (!root) requireTransitionRecovery();
  // The confirmed chain must now lead to the new registration; otherwise the whole step rolls
  // back and the row stays unconfirmed.
  auto resolving = resolve(again.pairing(), *root, again.rootGeneration(), &transaction);
  // Uses the same transaction, so the walk sees the flag just written, follows this change as
  // confirmed and compares it with the native history.
  const RegisteredFiscalScope head = co_await resolving;
  if (head.scope().scopeKey() != receipt->registeredScope().scope().scopeKey()) {
    requireTransitionRecovery();
  }
  current(session);
  co_return again;
}

}  // namespace pos
