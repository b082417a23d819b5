/*
 * Stands in for the native fiscal core, its clock and its identity store, with answers that a test
 * scripts or that are generated from the call's input. Each core operation here packs its
 * arguments as JSON and hands them to run() with a generator. There begin() logs the call and
 * takes the next script for that operation, pace() delays or holds it, and then the call fails,
 * gives the canned answer or runs the generator. Scripts and held calls are queued per operation,
 * first in, first out.
 */
#include "tests/support/fiscal/fiscal_core_double.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <type_traits>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double_chain.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"

namespace pos::test {

// The gate one held call waits at. The flag remembers the release, since a signal emitted while
// nobody listens is lost. Q_OBJECT in a source file needs the moc include at the end of this file.
class FiscalHoldGate : public QObject {
  Q_OBJECT
 public:
  bool opened = false;
 Q_SIGNALS:
  void open();
};

namespace {

using Json = nlohmann::ordered_json;

Json text(const QString& value) { return fiscalUtf8(value); }

Json instantJson(const FiscalInstant& instant) {
  return Json{{"microseconds_since_epoch", instant.microsecondsSinceEpoch()},
              {"utc", instant.isUtc()}};
}

Json cursorJson(const OfflineBusinessSealCursor& cursor) {
  return Json{{"final_operation_sequence", cursor.finalOperationSequence},
              {"operations_digest", text(cursor.operationsDigest)}};
}

// One turn of the event loop, as an answer of the native core takes.
QCoro::Task<> fiscalDoubleTurn() { return QCoro::sleepFor(std::chrono::milliseconds(0)); }

// The failure scripted first, if any, thrown and taken off the list.
void raiseNextScriptedFailure(std::deque<FiscalScriptedFailure>& failures) {
  if (failures.empty()) return;
  const FiscalScriptedFailure failure = failures.front();
  // Taken off before it is raised: raise() throws, so a later pop would never run and the same
  // failure would come back on each call.
  failures.pop_front();
  failure.raise();
}

// The operation's name goes into the message, as in "Fiscal core double: prepareRecord has no held
// call to release", so that a badly scripted test shows which call was meant.
[[noreturn]] void failLoudly(FiscalCoreOp op, const char* what) {
  throw PosStateError(QStringLiteral("Fiscal core double: ") + fiscalCoreOpName(op) +
                      QStringLiteral(" ") + QString::fromLatin1(what));
}

// These result types are scripted as finished values in script.value. The others are made from
// script.text.
template <typename T>
constexpr bool kKeptAsFields =
    std::is_same_v<T, FiscalPreparedRecord> || std::is_same_v<T, FiscalIssueTimeValues> ||
    std::is_same_v<T, OfflineBusinessSealCursor> || std::is_same_v<T, FiscalConsumerIdentity>;

template <typename T>
T cannedAnswer(FiscalCoreOp op, const FiscalCoreScript& script) {
  // The branch is chosen at compile time by the result type. A script that holds the wrong kind of
  // value for a field type throws rather than passing on an empty result.
  if constexpr (kKeptAsFields<T>) {
    if (const T* value = std::get_if<T>(&script.value)) return *value;
    failLoudly(op, "takes a canned value of its result type, not a text");
  } else if constexpr (std::is_same_v<T, FiscalVerifiedGrant>) {
    return fiscalDoubleGrantOf(script.text);  // a test envelope, taken without checks
  } else if constexpr (std::is_same_v<T, CashDeliveryRecoveryGrant>) {
    return fiscalDoubleCashRecoveryGrantOf(script.text);
  } else if constexpr (std::is_same_v<T, FiscalCashFinalPrepaymentProjection>) {
    return FiscalCashFinalPrepaymentProjection::fromCore(script.text);
  } else {
    // The result types whose decoders land later are held as the text the core gave.
    return FiscalKeptTextAccess::make<T>(script.text);
  }
}

}  // namespace

// The call list is expanded into an array of its names, so a new operation needs no edit here. The
// lookup relies on the enum counting from 0 in the order of that list; the assertion checks the
// number of names, not their order.
QString fiscalCoreOpName(FiscalCoreOp op) {
#define POS_FISCAL_CORE_OP_NAME(Result, name, parameters) #name,
  static const char* const names[] = {POS_FISCAL_CORE_CALLS(POS_FISCAL_CORE_OP_NAME)};
#undef POS_FISCAL_CORE_OP_NAME
  static_assert(std::size(names) == kFiscalCoreOpCount);
  return QString::fromLatin1(names[static_cast<int>(op)]);
}

// Turns the scripted kind into the exception the callers would catch. Only the channel kind uses
// the code, and the type kind drops the message as well.
void FiscalScriptedFailure::raise() const {
  switch (kind) {
    case FiscalFailureKind::format:
      throw PosFormatError(message);
    case FiscalFailureKind::state:
      throw PosStateError(message);
    case FiscalFailureKind::argument:
      throw PosArgumentError(message);
    case FiscalFailureKind::unsupported:
      throw PosUnsupportedError(message);
    case FiscalFailureKind::channel:
      throw PosChannelError(code, message);
    case FiscalFailureKind::type:
      throw PosTypeError();
  }
  // Reached only when kind holds a value outside the enumerators; it still throws, so a scripted
  // failure can never pass as a success.
  throw PosStateError(message);
}

FiscalCoreScript FiscalCoreScript::canned(QString answer) {
  FiscalCoreScript script;
  script.kind = Kind::canned;
  script.text = std::move(answer);
  return script;
}

FiscalCoreScript FiscalCoreScript::canned(Value answer) {
  FiscalCoreScript script;
  script.kind = Kind::canned;
  script.value = std::move(answer);
  return script;
}

// Relies on a default script being of the generated kind, without a delay or a hold.
FiscalCoreScript FiscalCoreScript::generated() { return {}; }

FiscalCoreScript FiscalCoreScript::fail(FiscalFailureKind kind, QString message, QString code) {
  FiscalCoreScript script;
  script.kind = Kind::failure;
  script.failure = {kind, std::move(message), std::move(code)};
  return script;
}

// Works on a copy, as held() does, so the two can be chained onto any script and the original can
// be used again. With both set, pace() lets the delay pass first and then holds the call.
FiscalCoreScript FiscalCoreScript::after(std::chrono::milliseconds wait) const {
  FiscalCoreScript copy = *this;
  copy.delay = wait;
  return copy;
}

FiscalCoreScript FiscalCoreScript::held() const {
  FiscalCoreScript copy = *this;
  copy.hold = true;
  return copy;
}

// The same seed gives the same numbers in the same order, which keeps a test repeatable. The sum
// wraps around by the rules of unsigned arithmetic, and because the increment is odd the state
// runs through all 64-bit values before it repeats.
quint64 FiscalDoubleSequence::nextNumber() {
  // splitmix64
  quint64 z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Makes 26 characters of Crockford's base 32, which leaves out I, L, O and U. All of them come
// from the seeded sequence and none from a clock, so the identifiers do not sort by the time they
// were made.
QString FiscalDoubleSequence::nextUlid() {
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  QString out;
  out.reserve(26);
  quint64 bits = nextNumber();
  // The first character takes 3 bits, hence 0 to 7, because 26 characters of 5 bits would hold 130
  // bits and a ULID has 128: 3 + 25 * 5.
  out += QLatin1Char(alphabet[bits & 0x7]);
  bits >>= 3;
  // After the first 3 bits, 61 are left, enough for 12 characters; each further number gives 12 as
  // well, and the odd bits are dropped. The 25 characters split into 12 + 12 + 1, so one
  // identifier uses three numbers.
  int left = 61 / 5;
  for (int i = 0; i < 25; ++i) {
    if (left == 0) {
      bits = nextNumber();
      left = 64 / 5;
    }
    out += QLatin1Char(alphabet[bits & 0x1F]);
    bits >>= 5;
    --left;
  }
  return out;
}

FiscalClockDouble::FiscalClockDouble(FiscalClockReading start, FiscalInstant wallAtStart)
    : reading_(start), wall_(wallAtStart) {}

QCoro::Task<FiscalClockReading> FiscalClockDouble::read() {
  // Counted before the wait and before a scripted failure, so failed reads count too.
  ++reads_;
  if (!answerAtOnce) co_await fiscalDoubleTurn();
  raiseNextScriptedFailure(failures_);
  // Taken after the turn of the event loop, so an advance() or reboot() made while the read was
  // waiting shows in its answer.
  const FiscalClockReading reading = reading_;
  co_return reading;
}

// Moves both clocks together: 1500 ms add 1500 to the elapsed time and 1,500,000 microseconds to
// the wall time.
void FiscalClockDouble::advance(qint64 millis) {
  reading_.elapsedMillis += millis;
  wall_ = FiscalInstant::utc(wall_.microsecondsSinceEpoch() + millis * 1000);
}

// Only the reading changes: the boot count rises by one and the elapsed time starts anew, while
// the wall time stays where it was.
void FiscalClockDouble::reboot(qint64 elapsedAfterBoot) {
  reading_.bootCount += 1;
  reading_.elapsedMillis = elapsedAfterBoot;
}

// Lets the elapsed time run backwards within the same boot; neither the boot count nor the wall
// time follows.
void FiscalClockDouble::stepBack(qint64 millis) { reading_.elapsedMillis -= millis; }

void FiscalClockDouble::failNext(FiscalScriptedFailure failure) {
  failures_.push_back(std::move(failure));
}

QCoro::Task<std::optional<NativeFiscalIdentity>> FiscalNativeIdentityStoreDouble::read() {
  ++reads_;
  if (!answerAtOnce) co_await fiscalDoubleTurn();
  raiseNextScriptedFailure(failures_);
  // Read after the wait, so the caller gets the identity that is set when the answer is given, not
  // the one at the time of the call.
  const std::optional<NativeFiscalIdentity> current = identity;
  co_return current;
}

void FiscalNativeIdentityStoreDouble::failNext(FiscalScriptedFailure failure) {
  failures_.push_back(std::move(failure));
}

FiscalCoreDouble::FiscalCoreDouble(quint64 seed)
    : orderMutationPlanner(plannedFiscalDoubleOrderMutation), sequence_(seed) {}

FiscalCoreDouble::~FiscalCoreDouble() = default;

void FiscalCoreDouble::script(FiscalCoreOp op, FiscalCoreScript script) {
  scripts_[op].push_back(std::move(script));
}

int FiscalCoreDouble::pendingScripts(FiscalCoreOp op) const {
  const auto found = scripts_.find(op);
  return found == scripts_.end() ? 0 : static_cast<int>(found->second.size());
}

// Counts calls that already wait at their gate. A held script that also has a delay is not counted
// until the delay has passed, so a test waits for this count before it calls release().
int FiscalCoreDouble::held(FiscalCoreOp op) const {
  const auto found = holds_.find(op);
  return found == holds_.end() ? 0 : static_cast<int>(found->second.size());
}

void FiscalCoreDouble::release(FiscalCoreOp op) {
  auto& gates = holds_[op];
  if (gates.empty()) failLoudly(op, "has no held call to release");
  // Releases the oldest held call. The gate leaves the queue and is marked open before the signal,
  // because code resumed by the signal may ask held() or hold another call. This copy of the
  // pointer keeps the gate alive until the signal has returned.
  const std::shared_ptr<FiscalHoldGate> gate = gates.front();
  gates.pop_front();
  gate->opened = true;
  Q_EMIT gate->open();
}

std::vector<FiscalCoreCall> FiscalCoreDouble::callsOf(FiscalCoreOp op) const {
  std::vector<FiscalCoreCall> found;
  for (const FiscalCoreCall& call : calls_) {
    if (call.op == op) found.push_back(call);
  }
  return found;
}

// Runs before the call's first wait, so the log keeps the order of the calls even when their
// delays let the answers arrive in another order. Without keepCallArguments the operation is still
// logged, with null for its arguments.
FiscalCoreScript FiscalCoreDouble::begin(FiscalCoreOp op, nlohmann::ordered_json arguments) {
  if (!keepCallArguments) arguments = nullptr;
  calls_.push_back({op, std::move(arguments)});
  auto& queued = scripts_[op];
  // An operation with an empty queue is not an error: it gets a generated answer after the delay
  // set for unscripted calls.
  if (queued.empty()) return FiscalCoreScript::generated().after(unscriptedDelay);
  FiscalCoreScript next = std::move(queued.front());
  queued.pop_front();
  return next;
}

QCoro::Task<> FiscalCoreDouble::pace(FiscalCoreOp op, FiscalCoreScript script) {
  // A delay replaces the single turn of the event loop, and a hold without a delay goes straight
  // to its gate. With answerAtOnce and neither of the two, the call does not suspend here at all.
  if (script.delay.count() > 0) {
    co_await QCoro::sleepFor(script.delay);
  } else if (!script.hold && !answerAtOnce) {
    co_await fiscalDoubleTurn();
  }
  if (script.hold) {
    // Shared with the queue, because release() drops the queue's pointer while this call still
    // waits on the gate.
    auto gate = std::make_shared<FiscalHoldGate>();
    holds_[op].push_back(gate);
    if (!gate->opened) co_await qCoro(gate.get(), &FiscalHoldGate::open);
  }
}

// The common path of the operations. The generator is owned by this coroutine and runs only after
// the pacing, so it must carry its own copies of the arguments: the caller's are gone by then.
template <typename T>
QCoro::Task<T> FiscalCoreDouble::run(FiscalCoreOp op, nlohmann::ordered_json arguments,
                                     Generator<T> generate) {
  const FiscalCoreScript script = begin(op, std::move(arguments));
  auto pacing = pace(op, script);  // named: GCC 12 and class temporaries in co_await
  co_await pacing;
  // Raised after the pacing, so a scripted failure can be delayed or held just like an answer.
  if (script.kind == FiscalCoreScript::Kind::failure) script.failure.raise();
  if constexpr (std::is_void_v<T>) {
    // A verdict: accepted unless a failure was scripted.
    if (script.kind == FiscalCoreScript::Kind::generated && generate) {
      const FiscalDoubleAnswering timing(answering);
      generate();
    }
    co_return;
  } else {
    // Comes before the check for a generator, so an operation without one can still be used with a
    // canned answer.
    if (script.kind == FiscalCoreScript::Kind::canned) co_return cannedAnswer<T>(op, script);
    if (!generate) failLoudly(op, "has no generator yet; script its answer");
    // The optional carries the answer out of the inner block, which limits the timing object to
    // generate() alone, and spares the result type a default constructor.
    std::optional<T> answer;
    {
      const FiscalDoubleAnswering timing(answering);
      answer.emplace(generate());
    }
    co_return std::move(*answer);
  }
}

// The whole record follows from the request text: the same request gives the same hash, and any
// change in it gives another. Without a document number, the invoice number is "DBL-" and the
// first 12 digits of the hash.
FiscalPreparedRecord FiscalCoreDouble::generatedRecord(const QString& requestText,
                                                       const QString& issuedDate,
                                                       const QString& documentNumberText) {
  const QString hash = fiscalSha256Hex(fiscalUtf8(requestText)).toUpper();
  const QString invoiceNumber =
      documentNumberText.isEmpty() ? QStringLiteral("DBL-") + hash.left(12) : documentNumberText;
  FiscalPreparedRecord record;
  record.values.recordHash = hash;
  record.values.issuedDate = issuedDate;
  record.values.qrText = QStringLiteral("https://fiscal-core-double.test/qr?record=") + hash;
  record.invoiceNumber = invoiceNumber;
  // The three texts are filled in by one call, so a "%1" inside an invoice number is not taken for
  // a placeholder. Escaping keeps quotes and angle brackets from breaking the attributes.
  record.recordXml = QStringLiteral("<FiscalRecord hash=\"%1\" invoice=\"%2\" issued=\"%3\"/>")
                         .arg(hash, invoiceNumber.toHtmlEscaped(), issuedDate.toHtmlEscaped());
  return record;
}

// Writes the instant as local time with its offset, and the date as the local day. In a zone two
// hours ahead, 22:30 UTC on 30 June gives 00:30 with "+02:00" and the date of 1 July.
FiscalIssueTimeValues FiscalCoreDouble::generatedIssueTime(const FiscalInstant& instant,
                                                           const QString& zone) {
  if (!instant.isUtc()) {
    throw PosStateError(QStringLiteral("Fiscal core double: the issue instant must be UTC"));
  }
  const QTimeZone timeZone(zone.toUtf8());
  if (!timeZone.isValid()) {
    throw PosStateError(QStringLiteral("Fiscal core double: unknown issue time zone"));
  }
  const QDateTime local = instant.toDateTime().toTimeZone(timeZone);
  const int offset = local.offsetFromUtc();
  QString zoneText = QStringLiteral("Z");
  if (offset != 0) {
    // The sign is written apart, so the parts are computed from the absolute value: an offset of
    // -12600 seconds is 210 minutes and becomes "-03:30". An offset of zero keeps the "Z".
    const int minutes = std::abs(offset) / 60;
    zoneText = QStringLiteral("%1%2:%3")
                   .arg(QChar(offset < 0 ? u'-' : u'+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
  }
  return {local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + zoneText,
          local.toString(QStringLiteral("yyyy-MM-dd"))};
}

// Checks that the batch carries on from the cursor without a gap and returns the cursor after it.
// From sequence 7, entries 8 and 9 give 9, while 8 and 10, or 8 twice, are refused. An empty batch
// keeps the sequence.
OfflineBusinessSealCursor FiscalCoreDouble::generatedSeal(const nlohmann::ordered_json& batch,
                                                          const OfflineBusinessSealCursor& cursor,
                                                          const QString& scopeKey) {
  const auto refuse = [](const char* why) {
    return PosStateError(QStringLiteral("Fiscal core double: ") + QString::fromLatin1(why));
  };
  if (!batch.is_array() || batch.size() > 256)
    throw refuse("a seal batch is a list of at most 256");
  qint64 sequence = cursor.finalOperationSequence;
  for (const Json& entry : batch) {
    const auto found = entry.is_object() ? entry.find("operation_sequence") : entry.end();
    // The order of the tests matters: the number is read only once the entry is known to be an
    // object with an integer there, so a malformed entry ends in the double's own refusal and not
    // in an error of the JSON library.
    if (!entry.is_object() || found == entry.end() || !found->is_number_integer() ||
        found->get<qint64>() != sequence + 1) {
      throw refuse("the seal batch does not continue the cursor");
    }
    sequence += 1;
  }
  // The previous digest is part of the input, so each digest depends on the batches before it and
  // on how the entries were divided into batches.
  const Json fold{{"previous_digest", text(cursor.operationsDigest)},
                  {"scope_key", text(scopeKey)},
                  {"batch", batch}};
  return {sequence, fiscalSnapshotFingerprint(fold, 8 * 1024 * 1024)};
}

QCoro::Task<FiscalVerifiedGrant> FiscalCoreDouble::verifyOfflineGrant(
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation) {
  // Built before the lambda below, which moves trustedKeys away; the log needs its own copy.
  Json arguments = Json::array({text(envelope), trustedKeys, expectation.toJson()});
  return run<FiscalVerifiedGrant>(
      FiscalCoreOp::verifyOfflineGrant, std::move(arguments),
      [envelope, trustedKeys = std::move(trustedKeys), expectation, refusal = grantRefusal] {
        return verifiedFiscalDoubleGrant(envelope, trustedKeys, expectation, refusal);
      });
}

// prepareOfflineOrder and rebuildOfflineOrderMutationState are in fiscal_core_double_orders.cpp,
// prepareOfflineOrderMutation in fiscal_core_double_mutations.cpp.

QCoro::Task<FiscalPreparedRecord> FiscalCoreDouble::prepareRecord(FiscalRecordSnapshot snapshot) {
  const QString request = snapshot.encoded();
  // The record hash is set on a document after the core prepared it, and never covers itself:
  // a caller that hands a stored document back with its hash would get another record from the
  // native core.
  const Json parsed = readFiscalJson(request);
  const bool hashed = parsed.is_object() && parsed.contains("document") &&
                      parsed.at("document").is_object() &&
                      parsed.at("document").contains("fiscal_record_hash");
  const QString issuedDate = snapshot.issuedDateSnapshot();
  const QString number = snapshot.documentNumberText();
  return run<FiscalPreparedRecord>(
      FiscalCoreOp::prepareRecord, Json::array({text(request)}),
      [request, hashed, issuedDate, number] {
        // Checked in the generator, so a scripted answer or failure for this operation takes
        // precedence over this refusal.
        if (hashed)
          throw PosStateError(
              QStringLiteral("Fiscal core double: a record's own hash reached the core"));
        return generatedRecord(request, issuedDate, number);
      });
}

QCoro::Task<FiscalIssueTimeValues> FiscalCoreDouble::captureIssueTime(FiscalInstant trustedUtc,
                                                                      QString issueTimezone) {
  return run<FiscalIssueTimeValues>(
      FiscalCoreOp::captureIssueTime, Json::array({instantJson(trustedUtc), text(issueTimezone)}),
      [trustedUtc, issueTimezone] { return generatedIssueTime(trustedUtc, issueTimezone); });
}

QCoro::Task<FiscalConsumerIdentity> FiscalCoreDouble::readOfflineConsumerIdentity() {
  // The identity set by the test wins; without one the default release identity is given.
  return run<FiscalConsumerIdentity>(
      FiscalCoreOp::readOfflineConsumerIdentity, Json::array(),
      [identity = consumerIdentity] { return identity.value_or(fiscalDoubleReleaseIdentity()); });
}

QCoro::Task<> FiscalCoreDouble::verifyOriginalRecord(QString originalRecordJson,
                                                     LocalFiscalScope scope,
                                                     nlohmann::ordered_json trustedKeys) {
  // The scope and the keys are only logged. Unless the verdict is recompute, the record is
  // accepted unread; with it, the recomputation can refuse only by throwing, as its result is not
  // used.
  return run<void>(FiscalCoreOp::verifyOriginalRecord,
                   Json::array({text(originalRecordJson), scope.toJson(), std::move(trustedKeys)}),
                   [originalRecordJson, verdict = originalRecordVerdict] {
                     if (verdict == RecordVerdict::recompute) {
                       recomputeFiscalDoubleRecord(originalRecordJson);
                     }
                   });
}

QCoro::Task<> FiscalCoreDouble::verifyPrepaymentRoundingOriginal(
    QString originalRecordJson, LocalFiscalScope scope, nlohmann::ordered_json trustedKeys) {
  // The same check under an operation of its own, so its scripts, holds and log entries stay apart
  // from those of verifyOriginalRecord().
  return run<void>(FiscalCoreOp::verifyPrepaymentRoundingOriginal,
                   Json::array({text(originalRecordJson), scope.toJson(), std::move(trustedKeys)}),
                   [originalRecordJson, verdict = originalRecordVerdict] {
                     if (verdict == RecordVerdict::recompute) {
                       recomputeFiscalDoubleRecord(originalRecordJson);
                     }
                   });
}

QCoro::Task<FiscalPreparedRecord> FiscalCoreDouble::preparePrepaymentRoundingOriginalPrint(
    QString originalRecordJson, LocalFiscalScope scope, nlohmann::ordered_json trustedKeys) {
  return run<FiscalPreparedRecord>(
      FiscalCoreOp::preparePrepaymentRoundingOriginalPrint,
      Json::array({text(originalRecordJson), scope.toJson(), std::move(trustedKeys)}),
      [originalRecordJson] {
        // Prepared again, an unchanged record gives back its own number, hash and text; the QR
        // follows the hash.
        const Json record = readFiscalJson(originalRecordJson);
        // A missing member, a member that is not a string and a record that is not an object all
        // read as an empty text, which generatedRecord() takes as no invoice number.
        const auto member = [&record](const char* name) {
          const auto found = record.is_object() ? record.find(name) : record.end();
          return found != record.end() && found->is_string()
                     ? fiscalText(found->get_ref<const std::string&>())
                     : QString();
        };
        FiscalPreparedRecord prepared =
            generatedRecord(originalRecordJson, member("issued_date"), member("invoice_number"));
        if (!member("record_hash").isEmpty()) {
          prepared.values.recordHash = member("record_hash");
          prepared.values.qrText = QStringLiteral("https://fiscal-core-double.test/qr?record=") +
                                   prepared.values.recordHash;
          prepared.recordXml = member("record_xml");
        }
        return prepared;
      });
}

// The refund and replacement source operations are in fiscal_core_double_refunds.cpp, the advance
// operations in fiscal_core_double_prepayments.cpp, the final settlements and roundings in
// fiscal_core_double_final_prepayments.cpp, the prepaid consumption adjustments and their finals
// in fiscal_core_double_prepaid_adjustments.cpp.

QCoro::Task<CashDeliveryRecoveryGrant> FiscalCoreDouble::verifyCashDeliveryRecoveryGrant(
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation) {
  // The expectation goes into the log only; the generator below decides from the envelope, the
  // keys and the refusal setting.
  Json arguments = Json::array({text(envelope), trustedKeys, expectation.toJson()});
  return run<CashDeliveryRecoveryGrant>(
      FiscalCoreOp::verifyCashDeliveryRecoveryGrant, std::move(arguments),
      [envelope, trustedKeys = std::move(trustedKeys), refusal = grantRefusal] {
        return verifiedFiscalDoubleCashRecoveryGrant(envelope, trustedKeys, refusal);
      });
}

QCoro::Task<OfflineBusinessSealCursor> FiscalCoreDouble::advanceOfflineBusinessSeal(
    nlohmann::ordered_json batch, OfflineBusinessSealCursor cursor, QString scopeKey) {
  // Copies the batch for the log before the lambda takes it over.
  Json arguments = Json::array({batch, cursorJson(cursor), text(scopeKey)});
  return run<OfflineBusinessSealCursor>(FiscalCoreOp::advanceOfflineBusinessSeal,
                                        std::move(arguments),
                                        [batch = std::move(batch), cursor, scopeKey] {
                                          return generatedSeal(batch, cursor, scopeKey);
                                        });
}

}  // namespace pos::test

#include "fiscal_core_double.moc"
