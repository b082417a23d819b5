/*
 * Keeps the state of the manual transfer screen and carries out its requests: the list, one
 * request's detail, and confirming or rejecting it. An operation reads the current session,
 * publishes its progress through apply(), awaits the client and then checks that its answer is
 * still wanted. build() replaces scope_ when the session changes, which makes answers for the
 * former session stale; generation counters do the same for overtaken list and detail loads. A
 * confirmation stores its idempotency key before sending and keeps it until the outcome is
 * definite. Both decisions end by loading the list again.
 */
#include "apps/pos/features/manual_transfer/application/manual_transfer_controller.h"

#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/manual_transfer/data/manual_transfer_confirm_keys.h"
#include "apps/pos/features/manual_transfer/domain/manual_transfer_refusals.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

using nlohmann::ordered_json;

// Marks one build() of the controller. Coroutines hold a shared copy across their awaits, which
// keeps the key store alive and lets them tell by comparing pointers whether the session was
// replaced. keys stays empty without a signed-in session.
struct ManualTransferController::Scope {
  std::unique_ptr<ManualTransferConfirmKeys> keys;
};

namespace {

const QString kRead = QStringLiteral("payment.read");
const QString kCreate = QStringLiteral("payment.create");

// Borrows the transport layer's wording, so a malformed total reads the same as an answer that
// could not be decoded.
QString undecodableAnswerText() {
  return PosApiException::fromTransportError(PosHttpFailure(PosHttpFailureKind::undecodableAnswer))
      .message();
}

QString unexpectedFailureText(QStringView lang) {
  return posAdhocTextForLang(lang, QStringLiteral("The transfer could not be processed."),
                             QStringLiteral("No se pudo procesar la transferencia."),
                             QStringLiteral("无法处理该转账。"));
}

// The promise that nothing was sent holds because confirm() returns with this text before it calls
// the client.
QString keyNotStoredText(QStringView lang) {
  return posAdhocTextForLang(
      lang,
      QStringLiteral("The confirmation could not be saved on this terminal; nothing was sent."),
      QStringLiteral("No se pudo guardar la confirmación en este terminal; no se envió nada."),
      QStringLiteral("确认信息无法保存在本终端，未发送任何内容。"));
}

}  // namespace

// An unset field keeps its present value, so clearing the error takes an empty string: {.error =
// QString()} clears it, while leaving it out keeps the old message. clearDetail is applied last
// and wins over a detail in the same change.
ManualTransferState ManualTransferState::copyWith(const ManualTransferStateChange& c) const {
  ManualTransferState next = *this;
  if (c.loading) next.loading = *c.loading;
  if (c.refreshing) next.refreshing = *c.refreshing;
  if (c.detailLoading) next.detailLoading = *c.detailLoading;
  if (c.busy) next.busy = *c.busy;
  if (c.error) next.error = *c.error;
  if (c.statusFilter) next.statusFilter = *c.statusFilter;
  if (c.query) next.query = *c.query;
  if (c.items) next.items = *c.items;
  if (c.total) next.total = *c.total;
  if (c.selectedId) next.selectedId = *c.selectedId;
  if (c.detail) next.detail = *c.detail;
  if (c.clearDetail) next.detail.reset();
  return next;
}

// Decides whether confirm() may drop the key. A wrong yes would let a retry go out under a new key
// although the first attempt may have taken effect.
bool manualTransferRefusalIsDefinite(const PosApiException& error) {
  return posRefusedForGood(error.statusCode(), error.code(), kManualTransferRefusals);
}

// scope_ starts as an empty Scope rather than null, so scope->keys can be read before build() has
// run.
ManualTransferController::ManualTransferController(ManualTransferControllerOptions options,
                                                   QObject* parent)
    : QObject(parent), options_(std::move(options)), scope_(std::make_shared<Scope>()) {}

ManualTransferController::~ManualTransferController() = default;

QString ManualTransferController::lang() const {
  return options_.langCode ? options_.langCode() : QStringLiteral("en");
}

QString ManualTransferController::notAllowedText(QStringView langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral(
          "Confirming or rejecting a transfer needs the payment permission and an open shift."),
      QStringLiteral("Confirmar o rechazar una transferencia requiere permiso de cobro y un "
                     "turno abierto."),
      QStringLiteral("确认或驳回转账需要收款权限，并且必须已开班。"));
}

bool ManualTransferController::mayRead() const {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  return session.authenticated() && session.has(kRead);
}

// Reads the session and shift anew at each call. Without a shiftOpen callback the shift counts as
// closed and no decision is possible.
bool ManualTransferController::mayAct() const {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  return session.authenticated() && session.has(kCreate) && options_.shiftOpen &&
         options_.shiftOpen();
}

// Starts over for the current session. The identity and permissions are noted for
// sessionChanged(), and the new scope and counters are in place before changed is emitted, so
// listeners already meet the new session's state.
void ManualTransferController::build() {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  built_ = true;
  builtIdentity_ = session.identity();
  builtPermissions_ = session.permissions();
  scope_ = std::make_shared<Scope>();
  if (session.authenticated() && session.state) {
    // Keys are filed by restaurant and terminal, so a key kept from an earlier run can be found
    // again after signing in on the same terminal.
    scope_->keys = std::make_unique<ManualTransferConfirmKeys>(
        options_.preferences, session.state->restaurantId, session.state->terminalId);
  }
  ++listGeneration_;
  ++detailGeneration_;
  ManualTransferState initial;
  const bool load = session.authenticated() && session.has(kRead);
  // Shows loading at once, although the request itself starts a moment later from the event loop.
  initial.loading = load;
  state_ = initial;
  emit changed();
  if (!load) return;
  QPointer<ManualTransferController> self(this);
  auto scope = scope_;
  // Lets the caller of build() finish first. If build() runs twice before the timer fires, the
  // first timer finds another scope and does nothing, so one refresh starts instead of two.
  QTimer::singleShot(0, this, [self, scope] {
    if (self && self->scope_ == scope) self->refresh();
  });
}

// A notification that leaves identity and permissions as they were is ignored; rebuilding would
// throw away the list, the selection and the answers of running requests.
void ManualTransferController::sessionChanged() {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (built_ && session.identity() == builtIdentity_ && session.permissions() == builtPermissions_)
    return;
  build();
}

void ManualTransferController::apply(const ManualTransferStateChange& change) {
  state_ = state_.copyWith(change);
  emit changed();
}

// Updates the matching row and the detail in one change, so listeners do not see them disagree. A
// request that is not in the list, for instance because of the filter, still becomes the detail.
void ManualTransferController::replaceItem(const ManualTransferRequest& request) {
  QList<ManualTransferRequest> items = state_.items;
  for (auto& item : items)
    if (item.id == request.id) item = request;
  apply({.items = items, .detail = request});
}

// Ends all four progress flags with the message; rows, selection and detail stay as they are.
void ManualTransferController::failWith(const QString& message) {
  apply({.loading = false,
         .refreshing = false,
         .detailLoading = false,
         .busy = false,
         .error = message});
}

void ManualTransferController::fail(const PosApiException& error) {
  // An expired sign-in shows no message here: the flags are cleared first and the handler then
  // gets the session scope the error belongs to.
  if (error.statusCode() == 401) {
    apply({.loading = false, .refreshing = false, .detailLoading = false, .busy = false});
    if (options_.handleUnauthorized) options_.handleUnauthorized(error.sessionScope());
    return;
  }
  failWith(error.message());
}

// Loads the list for the present query and filter, then opens one request from it. Rows already
// shown stay visible meanwhile, with refreshing set instead of loading.
QCoro::Task<> ManualTransferController::refresh() {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (!session.client || !session.authenticated() || !session.has(kRead)) co_return;
  QPointer<ManualTransferController> self(this);
  const auto scope = scope_;
  // Lets the latest call win. If refresh 4 is answered after refresh 5 has started, it finds 5 in
  // the counter and its rows are dropped.
  const qint64 generation = ++listGeneration_;
  apply({.loading = state_.items.isEmpty(),
         .refreshing = !state_.items.isEmpty(),
         .error = QString()});
  const QString query = state_.query;
  const QString status = state_.statusFilter;
  const auto client = session.client;
  QList<ManualTransferRequest> items;
  qint64 total = 0;
  try {
    auto listing = client->listManualTransferRequests(query, status);
    const ordered_json answer = co_await listing;
    // self is tested first, because the members behind it may only be read while the controller
    // exists.
    if (!self || self->scope_ != scope || self->listGeneration_ != generation) co_return;
    const ordered_json* list = nullptr;
    // A missing or malformed items field gives an empty list rather than an error, and entries
    // that are not objects are skipped.
    if (answer.is_object() && answer.contains("items")) list = &answer["items"];
    if (list && list->is_array()) {
      for (const auto& item : *list)
        if (item.is_object()) items.append(ManualTransferRequest::fromJson(item));
    }
    const ordered_json totalValue =
        answer.is_object() && answer.contains("total") ? answer["total"] : ordered_json();
    // A missing or null total falls back to the number of rows read, and 12.0 becomes 12. Any
    // other type, such as a string, rejects the whole answer and leaves the old list in place.
    if (totalValue.is_null()) {
      total = items.size();
    } else if (totalValue.is_number()) {
      total = totalValue.is_number_integer() ? totalValue.get<qint64>()
                                             : qint64(totalValue.get<double>());
    } else {
      failWith(undecodableAnswerText());
      co_return;
    }
  } catch (const PosApiException& error) {
    if (self && self->scope_ == scope && self->listGeneration_ == generation) self->fail(error);
    co_return;
  } catch (...) {
    if (self && self->scope_ == scope && self->listGeneration_ == generation)
      self->failWith(unexpectedFailureText(self->lang()));
    co_return;
  }
  // Keeps the selection if it is still listed, else takes the first row. With 7 selected, rows 9
  // and 7 keep 7, rows 9 and 4 give 9, and an empty list gives 0, which also clears the detail.
  qint64 selected = 0;
  for (const auto& item : items)
    if (item.id == state_.selectedId && item.id > 0) selected = item.id;
  if (selected == 0 && !items.isEmpty()) selected = items.first().id;
  ManualTransferStateChange change{.loading = false,
                                   .refreshing = false,
                                   .items = items,
                                   .total = total,
                                   .selectedId = selected};
  change.clearDetail = selected == 0;
  apply(change);
  auto forgetting = forgetSettledKeys(items);
  co_await forgetting;
  if (!self || self->scope_ != scope) co_return;
  // Passes false so that reloading the list does not put a request under review.
  if (selected > 0) co_await select(selected, false);
}

// Opens a request and, if asked and permitted, starts its review. The selection moves at once,
// before the answer arrives, and a later call makes this one's answer stale.
QCoro::Task<> ManualTransferController::select(qint64 requestId, bool startReview) {
  if (requestId <= 0) co_return;
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (!session.client || !session.authenticated() || !session.has(kRead)) co_return;
  QPointer<ManualTransferController> self(this);
  const auto scope = scope_;
  const qint64 generation = ++detailGeneration_;
  apply({.detailLoading = true, .error = QString(), .selectedId = requestId});
  const auto client = session.client;
  // The right to review is settled before the first await. refusedReview remembers a wish that was
  // turned down, so it can be explained once the request proves to be reviewable.
  const bool review = startReview && mayAct();
  const bool refusedReview = startReview && !review;
  ManualTransferRequest request;
  try {
    auto fetching = client->getManualTransferRequest(requestId);
    const ordered_json answer = co_await fetching;
    request = ManualTransferRequest::fromJson(answer);
    // Checks again before the review is sent, because it changes the request at the service:
    // someone who has already moved to another row should not start it.
    if (review && request.canReview() && self && self->scope_ == scope &&
        self->detailGeneration_ == generation) {
      auto reviewing = client->reviewManualTransfer(requestId);
      const ordered_json reviewed = co_await reviewing;
      request = ManualTransferRequest::fromJson(reviewed);
    }
  } catch (const PosApiException& error) {
    if (self && self->scope_ == scope && self->detailGeneration_ == generation) self->fail(error);
    co_return;
  } catch (...) {
    if (self && self->scope_ == scope && self->detailGeneration_ == generation)
      self->failWith(unexpectedFailureText(self->lang()));
    co_return;
  }
  if (!self || self->scope_ != scope || self->detailGeneration_ != generation) co_return;
  apply({.detailLoading = false});
  // Set after the loading flag is cleared; replaceItem() leaves the error alone, so the message
  // stays beside the detail.
  if (refusedReview && request.canReview()) apply({.error = notAllowedText(lang())});
  replaceItem(request);
  // A request that can no longer be resolved will not be confirmed again, so its key has no
  // further use.
  if (!request.canResolve() && request.id > 0) {
    auto forgetting = forgetKey(request.id);
    co_await forgetting;
  }
}

// Compares after trimming, so typing a space behind "ab" does not load the list again.
QCoro::Task<> ManualTransferController::setQuery(QString text) {
  const QString trimmed = posTrim(text);
  if (trimmed == state_.query) co_return;
  apply({.query = trimmed});
  co_await refresh();
}

QCoro::Task<> ManualTransferController::setStatusFilter(QString status) {
  if (status == state_.statusFilter) co_return;
  apply({.statusFilter = status});
  co_await refresh();
}

// Sets *stored only once the key store has returned a key. When it throws or there is no store,
// *stored stays false and confirm() must not send.
QCoro::Task<QString> ManualTransferController::confirmationKey(qint64 requestId, bool* stored) {
  *stored = false;
  const auto scope = scope_;
  if (!scope->keys) co_return QString();
  QPointer<ManualTransferController> self(this);
  // The stored key wins over this run's: it is the one a lost answer went out under. Reading,
  // choosing and storing are one step under the keys' lock, so a confirmation that overlaps
  // this one finds the key stored here rather than minting its own.
  const QString mine = keys_.value(requestId);
  // Supplies a key when the store asks for one: this run's key if there is one, else a new one for
  // an operation such as "manual-transfer-confirm-42". this is used only after self shows that the
  // controller still exists.
  std::function<QString()> mint = [this, self, mine, requestId]() -> QString {
    if (!mine.isEmpty()) return mine;
    const QString operation =
        QStringLiteral("manual-transfer-confirm-") + QString::number(requestId);
    if (!self) return createPosIdempotencyKey(operation);
    return options_.keyFactory ? options_.keyFactory(operation)
                               : createPosIdempotencyKey(operation);
  };
  auto choosing = scope->keys->keyFor(requestId, mint);
  const QString key = co_await choosing;
  if (!self || key.isEmpty()) co_return key;
  keys_.insert(requestId, key);
  *stored = true;
  co_return key;
}

// Drops the key from memory before the first await, then from storage. The local scope keeps the
// store alive if the session changes meanwhile.
QCoro::Task<> ManualTransferController::forgetKey(qint64 requestId) {
  keys_.remove(requestId);
  const auto scope = scope_;
  if (!scope->keys) co_return;
  try {
    co_await scope->keys->remove(requestId);
  } catch (...) {
    // Kept: the next confirmation reuses it, which the service answers as a replay.
  }
}

// Cleans up after requests that were settled elsewhere, for example on another terminal. Stored
// keys are loaded once, so rows without a key cost no removal. A failure ends the cleanup quietly
// and lets refresh() go on.
QCoro::Task<> ManualTransferController::forgetSettledKeys(QList<ManualTransferRequest> requests) {
  const auto scope = scope_;
  if (!scope->keys) co_return;
  QPointer<ManualTransferController> self(this);
  try {
    const QMap<qint64, QString> kept = co_await scope->keys->load();
    for (const auto& request : requests) {
      if (!self) co_return;
      if (request.id > 0 && !request.canResolve() &&
          (kept.contains(request.id) || keys_.contains(request.id)))
        co_await forgetKey(request.id);
    }
  } catch (...) {
  }
}

// Runs after a decision has gone through, so a failing summary must not reach the caller as a
// failed decision.
QCoro::Task<> ManualTransferController::reloadAfterDecision() {
  QPointer<ManualTransferController> self(this);
  co_await refresh();
  if (!self || !options_.refreshSummary) co_return;
  try {
    auto summary = options_.refreshSummary();
    co_await summary;
  } catch (...) {
    // The summary keeps what it knew; its own timer tries again.
  }
}

// Returns the session a decision will use throughout. A missing sign-in or client ends it
// silently, while a missing permission or closed shift leaves a message.
std::optional<ManualTransferSession> ManualTransferController::decisionSession() {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (!session.client || !session.authenticated()) return std::nullopt;
  if (!mayAct()) {
    apply({.error = notAllowedText(lang())});
    return std::nullopt;
  }
  return session;
}

// Returns true once the service has accepted the confirmation, even if the session changed before
// the answer came. The key is stored before sending, so a retry after a lost answer repeats the
// same request instead of making a second one.
QCoro::Task<bool> ManualTransferController::confirm(qint64 requestId) {
  if (state_.busy || requestId <= 0) co_return false;
  const std::optional<ManualTransferSession> session = decisionSession();
  if (!session) co_return false;
  QPointer<ManualTransferController> self(this);
  const auto scope = scope_;
  // Set before the first await, so a second click on confirm or reject meets busy and returns.
  apply({.busy = true, .error = QString()});
  bool stored = false;
  QString key;
  try {
    key = co_await confirmationKey(requestId, &stored);
  } catch (...) {
    // A store that throws counts as one that did not save the key, and the confirmation is not
    // sent.
    stored = false;
  }
  if (!self) co_return false;
  if (!stored || key.isEmpty()) {
    if (self->scope_ == scope) failWith(keyNotStoredText(lang()));
    co_return false;
  }
  const auto client = session->client;
  // Carries the refusal out of the catch block, because C++ does not allow co_await inside a
  // handler and forgetting the key has to be awaited.
  std::optional<PosApiException> refused;
  try {
    const PosOptionalKey sent = key;
    auto confirming = client->confirmManualTransfer(requestId, sent);
    co_await confirming;
  } catch (const PosApiException& error) {
    refused = error;
  } catch (...) {
    // Such a failure says nothing about what the service did, so the key is kept here too.
    if (self && self->scope_ == scope) self->failWith(unexpectedFailureText(self->lang()));
    co_return false;
  }
  if (!self) co_return false;
  if (refused) {
    // An ambiguous outcome keeps the key: the next attempt must be the same request.
    if (manualTransferRefusalIsDefinite(*refused)) {
      auto forgetting = forgetKey(requestId);
      co_await forgetting;
    }
    if (self && self->scope_ == scope) self->fail(*refused);
    co_return false;
  }
  auto forgetting = forgetKey(requestId);
  co_await forgetting;
  if (!self || self->scope_ != scope) co_return true;
  // Ends busy before the reload: the decision is done, and loading the list shows its own
  // progress.
  apply({.busy = false});
  co_await reloadAfterDecision();
  co_return true;
}

// Needs a reason that is not blank: one made of spaces is trimmed to nothing and returns false
// without a message. Unlike a confirmation, a rejection sends no idempotency key.
QCoro::Task<bool> ManualTransferController::reject(qint64 requestId, QString reason) {
  const QString trimmed = posTrim(reason);
  if (state_.busy || trimmed.isEmpty() || requestId <= 0) co_return false;
  const std::optional<ManualTransferSession> session = decisionSession();
  if (!session) co_return false;
  QPointer<ManualTransferController> self(this);
  const auto scope = scope_;
  apply({.busy = true, .error = QString()});
  const auto client = session->client;
  ManualTransferRequest rejected;
  try {
    auto rejecting = client->rejectManualTransfer(trimmed, requestId);
    const ordered_json answer = co_await rejecting;
    rejected = ManualTransferRequest::fromJson(answer);
  } catch (const PosApiException& error) {
    if (self && self->scope_ == scope) self->fail(error);
    co_return false;
  } catch (...) {
    if (self && self->scope_ == scope) self->failWith(unexpectedFailureText(self->lang()));
    co_return false;
  }
  // The service has already rejected the request, so the result is true although this state
  // belongs to another session now.
  if (!self || self->scope_ != scope) co_return true;
  apply({.busy = false, .detail = rejected});
  replaceItem(rejected);
  // A key left by an earlier confirmation attempt is dropped once the request is closed.
  if (!rejected.canResolve()) {
    auto forgetting = forgetKey(requestId);
    co_await forgetting;
  }
  if (!self) co_return true;
  co_await reloadAfterDecision();
  co_return true;
}

// Leaves the state untouched and lets the client's exceptions reach the caller. Empty bytes can
// mean that the session may not read payments, in which case nothing was requested.
QCoro::Task<QByteArray> ManualTransferController::loadProof(qint64 requestId, qint64 proofId) {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (!session.client || !session.authenticated() || !session.has(kRead)) co_return QByteArray();
  const auto client = session.client;
  auto loading = client->getManualTransferProof(proofId, requestId);
  QByteArray bytes = co_await loading;
  co_return bytes;
}

}  // namespace pos

#include "moc_manual_transfer_controller.cpp"
