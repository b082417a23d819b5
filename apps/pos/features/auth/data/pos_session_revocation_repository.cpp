/*
 * Carries a revocation from a sealed journal row to a confirmed send. prepare seals and stores it
 * and proves that the stored row opens; a send run later opens pending rows in order, sends them,
 * and confirms or defers each one it attempted. Both retry methods share one in-flight run, so two
 * runs do not send the same rows side by side. Callbacks are asked again after suspensions,
 * because the signed-in state may change while a run waits.
 */
#include "apps/pos/features/auth/data/pos_session_revocation_repository.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/data/pos_revocation_journal.h"
#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// Counts rows sent or failed in one run; skipped rows are free. With 130 eligible rows, 100 are
// handled and 30 stay pending for a later run.
constexpr int kRunLimit = 100;

// The pattern is anchored at both ends, so 63 or 65 digits, or upper-case ones, do not match.
bool isKeyReference(const QString& text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
  return pattern.match(text).hasMatch();
}

// The key reference of a sealed text, when it names one; nothing otherwise.
std::optional<QString> keyReferenceOf(const QString& sealedRequest) {
  // Unlike posRevocationBox this does not throw on malformed text: it only serves the cleanup
  // after a confirmed send, which is then skipped.
  const auto parsed = posParseJson(sealedRequest.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("key_reference");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  const QString reference = QString::fromStdString(it->get<std::string>());
  if (!isKeyReference(reference)) return std::nullopt;
  return reference;
}

// The three names must stay the ones posRevocationBox reads, or rows already stored would no
// longer open.
QString sealedText(const SealedRecoveryPayload& payload) {
  ordered_json object = ordered_json::object();
  object["key_reference"] = payload.keyReference().toStdString();
  object["nonce"] = payload.nonce().toStdString();
  object["ciphertext"] = payload.ciphertext().toStdString();
  return QString::fromStdString(posCompactJson(object));
}

// The status of a failed send that the service answered, or failed to answer (0: no answer
// reached the terminal); nothing for a failure on this side.
std::optional<int> serviceStatus(const std::exception_ptr& error) {
  // The error is thrown again only to sort it by type; the result decides between a timed retry
  // and holding the row for staff.
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    return e.statusCode();
  } catch (const PosHttpFailure&) {
    return 0;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// A missing part and a part that is not text give the same error, so callers need to handle just
// one kind of malformed envelope.
SealedRecoveryPayload posRevocationBox(const QString& sealedRequest) {
  const auto parsed = posParseJson(sealedRequest.toUtf8());
  const QString invalid = QStringLiteral("Invalid sealed session recovery");
  if (!parsed || !parsed->is_object()) throw PosFormatError(invalid);
  QString parts[3];
  const char* names[] = {"key_reference", "nonce", "ciphertext"};
  for (int i = 0; i < 3; ++i) {
    auto it = parsed->find(names[i]);
    if (it == parsed->end() || !it->is_string()) throw PosFormatError(invalid);
    parts[i] = QString::fromStdString(it->get<std::string>());
  }
  return SealedRecoveryPayload(parts[0], parts[1], parts[2]);
}

POSSessionRevocationRepository::POSSessionRevocationRepository(
    std::shared_ptr<POSRevocationJournal> journal, std::shared_ptr<RecoveryCipher> cipher,
    POSSessionRevoker revoker, std::function<QDateTime()> clock)
    : journal_(std::move(journal)),
      cipher_(std::move(cipher)),
      revoker_(std::move(revoker)),
      clock_(std::move(clock)) {
  if (!journal_ || !cipher_)
    throw PosArgumentError(QStringLiteral("A revocation journal and cipher are required"));
  if (!revoker_)
    revoker_ = [](POSSessionRevocation revocation) {
      return revokeOriginalPOSSession(std::move(revocation));
    };
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Doubles from 30 seconds: 0 earlier failures give 30, then 60, 120 and 240; 4 or more would give
// 480 and are cut to 300. The clamp also keeps the shift small for huge counts and treats a
// negative one as 0.
qint64 POSSessionRevocationRepository::backoffSeconds(qint64 attempts) {
  const qint64 exponent = std::clamp<qint64>(attempts, 0, 4);
  return std::min<qint64>(30 * (qint64(1) << exponent), 300);
}

QCoro::Task<POSSessionRevocation> POSSessionRevocationRepository::open(POSRevocationRecord record) {
  auto cipher = cipher_;
  const SealedRecoveryPayload payload = posRevocationBox(record.sealedRequest);
  const QString snapshot = co_await cipher->open(payload, record.commandKey);
  POSSessionRevocation value = POSSessionRevocation::restore(snapshot);
  // The row's key is also handed to the cipher, but the restored content must name that key
  // itself; otherwise a snapshot could be sent under another row's key.
  if (value.key() != record.commandKey)
    throw PosStateError(QStringLiteral("Original session recovery scope mismatch"));
  co_return value;
}

QCoro::Task<> POSSessionRevocationRepository::checkPrepared(POSRevocationRecord record) {
  // Confirming erases the sealed text, so opening a confirmed row would fail though nothing is
  // wrong with it.
  if (record.confirmed) co_return;
  auto journal = journal_;
  // The error is kept because co_await is not allowed inside a catch handler, and the journal must
  // be read again before deciding whether it counts.
  std::exception_ptr failure;
  try {
    co_await open(record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A row confirmed meanwhile by another run has nothing left to open.
  const auto again = co_await journal->read(record.commandKey);
  if (again && again->confirmed) co_return;
  std::rethrow_exception(failure);
}

QCoro::Task<> POSSessionRevocationRepository::prepare(POSSessionRevocation revocation) {
  auto journal = journal_;
  auto cipher = cipher_;
  const QString key = revocation.key();
  std::optional<POSRevocationRecord> row = co_await journal->read(key);
  // Sealing is left out when a row exists, so repeating prepare with the same key makes no further
  // one-time key.
  if (!row) {
    const SealedRecoveryPayload payload = co_await cipher->seal(revocation.snapshot(), key);
    POSRevocationRecord record;
    record.commandKey = key;
    record.sealedRequest = sealedText(payload);
    row = co_await journal->prepare(record);
    // Another writer stored the key first: only its one-time key may remain.
    if (row->sealedRequest != record.sealedRequest) co_await cipher->forget(payload.keyReference());
  }
  // The check runs on the row the journal returned, not on the local record, so success means the
  // stored text opens or the row is already confirmed.
  co_await checkPrepared(*row);
}

QCoro::Task<bool> POSSessionRevocationRepository::hasPrepared(QString commandKey) {
  auto journal = journal_;
  const auto row = co_await journal->read(commandKey);
  if (!row) co_return false;
  co_await checkPrepared(*row);
  co_return true;
}

QCoro::Task<POSRevocationSummary> POSSessionRevocationRepository::summary() {
  auto journal = journal_;
  // Covers unconfirmed rows only. The local-failure flag is not set here; runOnce adds it to the
  // result.
  const auto rows = co_await journal->pending();
  POSRevocationSummary out;
  out.pending = rows.size();
  for (const auto& row : rows)
    if (row.needsAction) ++out.needsAction;
  co_return out;
}

QCoro::Task<POSRevocationSummary> POSSessionRevocationRepository::retry(
    std::function<bool()> isCurrent, bool manual, QString protectedStaffSessionToken) {
  // Nothing suspends between this test and the assignment, so callers on the event loop cannot
  // both start a run. A caller that joins gets the result of the run as it was started; its own
  // arguments are not used.
  if (!inFlight_ || inFlight_->done()) {
    // The closure holds this pointer so the repository outlives the run. It is null when no
    // shared_ptr owns the object, and then the owner must keep it alive.
    auto keep = weak_from_this().lock();
    inFlight_ = PosSharedRun<POSRevocationSummary>::start(
        [this, keep, manual, isCurrent, protectedStaffSessionToken]() {
          return runOnce(manual, isCurrent, protectedStaffSessionToken, std::nullopt);
        });
  }
  // Waiting on a copy matters because inFlight_ may be replaced by a newer run while this caller
  // is suspended.
  const auto run = *inFlight_;
  co_return co_await run.wait();
}

QCoro::Task<POSRevocationSummary> POSSessionRevocationRepository::retryWithCurrentTerminal(
    QString baseUrl, std::function<bool()> isCurrent, QString protectedStaffSessionToken,
    qint64 terminalId, QString terminalToken) {
  auto keep = weak_from_this().lock();
  // A loop, not a single wait: another caller may have started a new run before this one resumes.
  // Errors of those runs belong to their own callers and are dropped here.
  while (inFlight_ && !inFlight_->done()) {
    const auto run = *inFlight_;
    try {
      co_await run.wait();
    } catch (...) {
    }
  }
  // The wait may have been long, so the caller's state is asked again before anything is validated
  // or sent; an outdated caller gets just the counts.
  if (!isCurrent()) co_return co_await summary();
  if (baseUrl.isEmpty() || terminalId < 1 || terminalToken.isEmpty())
    throw PosArgumentError(QStringLiteral("A paired terminal is required for logout recovery"));
  POSTerminalReauthorization auth{baseUrl, terminalId, terminalToken, isCurrent};
  inFlight_ = PosSharedRun<POSRevocationSummary>::start(
      [this, keep, isCurrent, protectedStaffSessionToken, auth]() {
        // Runs as manual because the rows eligible for re-signing are those that need action,
        // which an automatic run passes over.
        return runOnce(true, isCurrent, protectedStaffSessionToken, auth);
      });
  const auto run = *inFlight_;
  co_return co_await run.wait();
}

QCoro::Task<POSRevocationSummary> POSSessionRevocationRepository::runOnce(
    bool manual, std::function<bool()> isCurrent, QString protectedStaffSessionToken,
    std::optional<POSTerminalReauthorization> auth) {
  auto journal = journal_;
  auto cipher = cipher_;
  auto revoker = revoker_;
  // The list is fixed at the start; rows stored during the run wait for the next one.
  const QList<POSRevocationRecord> rows = co_await journal->pending();
  const QDateTime now = clock_();
  int processed = 0;
  bool localFailure = false;
  enum class Outcome { sent, skipped, stop, failed };
  for (const POSRevocationRecord& row : rows) {
    // An automatic run takes rows that need no action and whose retry time has come or is unset. A
    // manual run takes the others too, ignoring the timer.
    const bool due = !row.needsAction && (!row.retryAt || *row.retryAt <= now);
    if (!manual && !due) continue;
    if (processed >= kRunLimit || !isCurrent() || (auth && !auth->isCurrent())) break;
    Outcome outcome = Outcome::sent;
    std::exception_ptr failure;
    try {
      // Opening sits inside the try so that an unreadable row counts as a local failure of that
      // row and the run goes on to the next.
      POSSessionRevocation value = co_await open(row);
      // Opening suspends, so the state checked before it may be outdated by now. Stopping here
      // leaves the row untouched: no attempt is counted.
      if (!isCurrent()) {
        outcome = Outcome::stop;
      } else if (!protectedStaffSessionToken.isEmpty() &&
                 protectedStaffSessionToken == value.staffSessionToken()) {
        outcome = Outcome::skipped;  // the session signed in now is never revoked
      } else if (auth && !(row.needsAction && value.baseUrl() == auth->baseUrl &&
                           value.terminalId() == auth->terminalId &&
                           value.terminalToken() != auth->terminalToken)) {
        outcome = Outcome::skipped;
      } else if (auth && !auth->isCurrent()) {
        outcome = Outcome::stop;
      } else {
        // Only the copy in memory gets the new credential; the sealed row keeps the old one, so a
        // failed send leaves its content as it was.
        if (auth) value = value.withTerminalToken(auth->terminalToken);
        if (!isCurrent()) {
          outcome = Outcome::stop;
        } else {
          co_await revoker(value);
          // Confirmation follows the service's answer, not the other way round. If the terminal
          // stops between the two steps, the row is still pending and is sent again under the same
          // key.
          co_await journal->confirm(row.commandKey);
        }
      }
    } catch (...) {
      outcome = Outcome::failed;
      failure = std::current_exception();
    }
    if (outcome == Outcome::stop) break;
    if (outcome == Outcome::skipped) continue;
    // Reached by sent and failed rows alike, so failures use up the run limit too.
    ++processed;
    if (outcome == Outcome::sent) {
      // The confirmed row no longer needs its one-time key.
      if (const auto reference = keyReferenceOf(row.sealedRequest)) {
        // The row is already confirmed, so failing to drop its key must not turn the send into a
        // failure.
        try {
          co_await cipher->forget(*reference);
        } catch (...) {
        }
      }
      continue;
    }
    // Read after the send, so that a slow request does not eat into the delay before the next one.
    const QDateTime failedAt = clock_();
    if (const auto status = serviceStatus(failure)) {
      // No answer (status 0) and server errors retry on a timer; any other answer waits for
      // staff. A re-signed send needed staff already.
      const bool needsAction = auth.has_value() || (*status >= 1 && *status <= 499);
      // For example, status 503 on a row with 1 earlier failure retries after 60 seconds, while
      // status 409 marks it as needing action and automatic runs then pass over it whatever its
      // retry time.
      co_await journal->defer(row.commandKey, needsAction,
                              failedAt.addSecs(backoffSeconds(row.attempts)));
    } else {
      // The failure arose on this side, perhaps because another writer confirmed the row and
      // erased its text after the list was read; such a row needs no deferral.
      const auto again = co_await journal->read(row.commandKey);
      if (again && again->confirmed) continue;
      co_await journal->defer(row.commandKey, true, failedAt);
      localFailure = true;
    }
  }
  // Counted afresh after the loop, so it includes rows that were skipped, deferred or added during
  // the run.
  POSRevocationSummary out = co_await summary();
  out.localFailure = localFailure;
  co_return out;
}

// Takes each pending row through the stages a send would: envelope, decryption, snapshot, then
// identity. The first stage that fails gives the reason, and a row stopped before the identity
// stage carries no origin or terminal, since none could be read.
QCoro::Task<QList<POSLogoutRecordDiagnostic>> POSSessionRevocationRepository::inspect(
    QString baseUrl, QString protectedStaffSessionToken, qint64 terminalId, QString terminalToken) {
  auto journal = journal_;
  auto cipher = cipher_;
  QList<POSLogoutRecordDiagnostic> out;
  const auto rows = co_await journal->pending();
  for (const POSRevocationRecord& row : rows) {
    POSLogoutRecordDiagnostic diagnostic;
    // Every row adds exactly one entry, so the number is the row's position in journal order,
    // starting at 1.
    diagnostic.number = out.size() + 1;
    diagnostic.attempts = row.attempts;
    std::optional<SealedRecoveryPayload> payload;
    try {
      payload = posRevocationBox(row.sealedRequest);
    } catch (...) {
      diagnostic.reason = POSLogoutRecoveryReason::unreadableEnvelope;
      out.append(diagnostic);
      continue;
    }
    std::optional<QString> snapshot;
    try {
      snapshot = co_await cipher->open(*payload, row.commandKey);
    } catch (...) {
    }
    if (!snapshot) {
      diagnostic.reason = POSLogoutRecoveryReason::decryptionUnavailable;
      out.append(diagnostic);
      continue;
    }
    std::optional<POSSessionRevocation> value;
    try {
      value = POSSessionRevocation::restore(*snapshot);
    } catch (...) {
      diagnostic.reason = POSLogoutRecoveryReason::invalidSnapshot;
      out.append(diagnostic);
      continue;
    }
    using R = POSLogoutRecoveryReason;
    // The first match wins, so order matters: a row that differs in both service and terminal is
    // reported as a different service. The comparisons mirror the conditions in runOnce.
    if (value->key() != row.commandKey) {
      diagnostic.reason = R::scopeMismatch;
    } else if (!protectedStaffSessionToken.isEmpty() &&
               protectedStaffSessionToken == value->staffSessionToken()) {
      diagnostic.reason = R::currentStaffProtected;
    } else if (value->baseUrl() != baseUrl) {
      diagnostic.reason = R::differentService;
    } else if (value->terminalId() != terminalId) {
      diagnostic.reason = R::differentTerminal;
    } else if (!row.needsAction) {
      diagnostic.reason = R::awaitingOriginalRetry;
    } else if (value->terminalToken() == terminalToken) {
      // The row needs action but already carries the current credential, so re-signing would skip
      // it; a plain manual retry can still send it.
      diagnostic.reason = R::originalCredential;
    } else {
      // What is left meets the conditions for re-signing: same service and terminal, action
      // needed, and another credential.
      diagnostic.reason = R::currentTerminalCredential;
    }
    diagnostic.serviceOrigin = posUrlOrigin(value->baseUrl());
    diagnostic.terminalId = value->terminalId();
    out.append(diagnostic);
  }
  co_return out;
}

QCoro::Task<> revokeOriginalPOSSession(POSSessionRevocation revocation,
                                       PosApiClientOptions options) {
  // Fills in a key factory only when the caller gave none; the logout below is sent with the
  // revocation's own key, which stays the same on repeated sends.
  if (!options.keyFactory) options.keyFactory = createPosIdempotencyKey;
  const PosApiClient client =
      PosApiClient::forBaseUrl(revocation.baseUrl(), QString::number(revocation.terminalId()),
                               revocation.terminalToken(), revocation.staffSessionToken(), options);
  co_await client.logoutOriginalSession(revocation.key());
}

// Goes through the repository's prepare, so the row is stored and proven to open before this
// completes; nothing is sent from here.
QCoro::Task<> persistDetachedPOSSession(POSSessionRevocation revocation,
                                        POSDetachedRecorderOptions options) {
  auto database = std::make_shared<POSLocalDatabase>(
      options.databasePath ? PosQueryExecutor{options.databasePath} : openPOSLocalDatabase());
  std::exception_ptr failure;
  try {
    auto journal = std::make_shared<SqlPOSRevocationJournal>(database);
    auto cipher = options.cipher ? options.cipher : openRecoveryCipher();
    auto repository = std::make_shared<POSSessionRevocationRepository>(journal, cipher);
    co_await repository->prepare(revocation);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, once the journal and repository from the try block are
  // gone. The error is held until the connection is closed and then passed on.
  database->close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pos
