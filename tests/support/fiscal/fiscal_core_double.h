// A scripted stand-in of the native fiscal core, its clock and its identity store, for test
// executables only (CMake refuses to link it into the app library).
//
// Per operation a queue of scripts: a canned answer (a text, read by the result type's decoder
// where it has one, or a value of the types kept as fields), a generated answer, or a failure of
// a kind and text; each may wait a delay or be held until released. A call without a script
// uses the operation's generator, or fails loudly where there is none. The native core answers
// on a later turn of the event loop, and so do the double, its clock and its identity store
// unless told to answer at once: a caller that reads the database beside an open transaction
// after such an answer then fails here as it would on the device. Every call is recorded
// with its arguments. Everything is deterministic: ULIDs and numbers come from the seed, times
// from the clock double, digests are SHA-256 over the canonical writer's output.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"

namespace pos::test {

// One operation a call of the core, numbered in the list's order.
#define POS_FISCAL_CORE_OP(Result, name, parameters) name,
enum class FiscalCoreOp { POS_FISCAL_CORE_CALLS(POS_FISCAL_CORE_OP) };
#undef POS_FISCAL_CORE_OP
#define POS_FISCAL_CORE_ONE(Result, name, parameters) +1
inline constexpr int kFiscalCoreOpCount = 0 POS_FISCAL_CORE_CALLS(POS_FISCAL_CORE_ONE);
#undef POS_FISCAL_CORE_ONE
QString fiscalCoreOpName(FiscalCoreOp op);

enum class FiscalFailureKind { format, state, argument, unsupported, channel, type };

// A failure as a test scripts it; raise() throws the error kind with the text.
struct FiscalScriptedFailure {
  FiscalFailureKind kind = FiscalFailureKind::state;
  QString message{};
  QString code{};  // of a channel failure
  [[noreturn]] void raise() const;
};

struct FiscalCoreScript {
  enum class Kind { canned, generated, failure };
  using Value = std::variant<std::monostate, FiscalPreparedRecord, FiscalIssueTimeValues,
                             OfflineBusinessSealCursor, FiscalConsumerIdentity>;

  Kind kind = Kind::generated;
  QString text;  // canned: the core's answer
  Value value;   // canned: an answer of a type kept as fields
  FiscalScriptedFailure failure;
  std::chrono::milliseconds delay{0};
  bool hold = false;

  static FiscalCoreScript canned(QString text);
  static FiscalCoreScript canned(Value value);
  static FiscalCoreScript generated();
  // A failure; for the verifying operations a scripted rejection.
  static FiscalCoreScript fail(FiscalFailureKind kind, QString message, QString code = {});
  FiscalCoreScript after(std::chrono::milliseconds wait) const;
  FiscalCoreScript held() const;
};

struct FiscalCoreCall {
  FiscalCoreOp op;
  nlohmann::ordered_json arguments;  // a list, in the operation's order
};

// Seeded, so every run makes the same identifiers.
class FiscalDoubleSequence {
 public:
  explicit FiscalDoubleSequence(quint64 seed) : state_(seed) {}
  quint64 nextNumber();
  // 26 characters, [0-7][0-9A-HJKMNP-TV-Z]{25}.
  QString nextUlid();
  // Where it stands: a sequence made from it goes on from here.
  quint64 state() const { return state_; }

 private:
  quint64 state_;
};

// The fiscal monotonic clock, moved by the test; a UTC wall time moves beside it.
class FiscalClockDouble : public FiscalClock {
 public:
  FiscalClockDouble(
      FiscalClockReading start = {1, 1000},
      FiscalInstant wallAtStart = FiscalInstant::utc(1735689600000000));  // 2025-01-01

  QCoro::Task<FiscalClockReading> read() override;
  bool answerAtOnce = false;

  void advance(qint64 millis);
  // A new boot: the boot count goes up and the elapsed time starts again.
  void reboot(qint64 elapsedAfterBoot = 0);
  // A faulty clock: the elapsed time goes back, the boot count stays.
  void stepBack(qint64 millis);
  // The next read fails so.
  void failNext(FiscalScriptedFailure failure);

  FiscalClockReading now() const { return reading_; }
  FiscalInstant wallNow() const { return wall_; }
  int reads() const { return reads_; }

 private:
  FiscalClockReading reading_;
  FiscalInstant wall_;
  std::deque<FiscalScriptedFailure> failures_;
  int reads_ = 0;
};

// The native installation identity, as the test sets it.
class FiscalNativeIdentityStoreDouble : public FiscalNativeIdentityStore {
 public:
  std::optional<NativeFiscalIdentity> identity;

  QCoro::Task<std::optional<NativeFiscalIdentity>> read() override;
  bool answerAtOnce = false;
  void failNext(FiscalScriptedFailure failure);
  int reads() const { return reads_; }

 private:
  std::deque<FiscalScriptedFailure> failures_;
  int reads_ = 0;
};

class FiscalHoldGate;

// Adds the time of its scope to a double's answering time.
class FiscalDoubleAnswering {
 public:
  explicit FiscalDoubleAnswering(std::chrono::nanoseconds& total)
      : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~FiscalDoubleAnswering() { total_ += std::chrono::steady_clock::now() - start_; }
  FiscalDoubleAnswering(const FiscalDoubleAnswering&) = delete;
  FiscalDoubleAnswering& operator=(const FiscalDoubleAnswering&) = delete;

 private:
  std::chrono::nanoseconds& total_;
  std::chrono::steady_clock::time_point start_;
};

// Plans one mutation command of an original order against the state before it (and that
// state's content_sha256), as prepareOfflineOrderMutation answers: the plan object, its state
// after included. The chain gives the order's authorities (fiscal_core_double_orders.h).
using FiscalDoubleOrderPlanner = std::function<nlohmann::ordered_json(
    const nlohmann::ordered_json& chain, const nlohmann::ordered_json& command,
    const nlohmann::ordered_json& stateBefore, const QString& beforeContentSha256)>;

class FiscalCoreDouble : public FiscalCoreService {
 public:
  explicit FiscalCoreDouble(quint64 seed = 1);
  ~FiscalCoreDouble() override;

  bool available() const override { return true; }
  // On: every answer without a delay comes in the same turn, as a call returns.
  bool answerAtOnce = false;

  void script(FiscalCoreOp op, FiscalCoreScript script);
  // Every generated answer no script stands for comes this late: a core's pace, for the
  // benchmarks.
  std::chrono::milliseconds unscriptedDelay{0};
  int pendingScripts(FiscalCoreOp op) const;
  // Calls waiting on a held script, and the release of the oldest of them.
  int held(FiscalCoreOp op) const;
  void release(FiscalCoreOp op);

  const std::vector<FiscalCoreCall>& calls() const { return calls_; }
  // Off: calls are still recorded, by operation only (their arguments null), so that a large
  // run measures the code under test and not the log.
  bool keepCallArguments = true;
  std::vector<FiscalCoreCall> callsOf(FiscalCoreOp op) const;
  // The time spent making generated answers (the double's grant, catalogue and record work), so
  // that a benchmark can tell the code under test from the double standing in for the core.
  std::chrono::nanoseconds answering{0};

  FiscalClockDouble& clock() { return clock_; }
  FiscalDoubleSequence& sequence() { return sequence_; }

  // Grants (fiscal_core_double_grants.h): the verdict on a test envelope whose key is not
  // trusted or which answers another expectation, and a change the generated catalogue echo
  // makes to the catalogue it hands back (none: the exact bytes).
  FiscalScriptedFailure grantRefusal{FiscalFailureKind::state,
                                     QStringLiteral("Offline fiscal grant rejected")};
  std::function<std::string(std::string)> catalogEchoChange;

  // The identity readOfflineConsumerIdentity reports (fiscal_core_double_consumer.h); none: a
  // trusted release build of this build's expected implementation version.
  std::optional<FiscalConsumerIdentity> consumerIdentity;

  // How verifyOriginalRecord and verifyPrepaymentRoundingOriginal judge a record without a
  // script: accept it, or rebuild its prepared request from the record text alone and fail unless
  // hash, XML, date and content fingerprint come out as stored (fiscal_core_double_chain.h).
  enum class RecordVerdict { accept, recompute };
  RecordVerdict originalRecordVerdict = RecordVerdict::accept;

  // How rebuildOfflineOrderMutationState plans the commands of a chain's history
  // (fiscal_core_double_orders.h) and prepareOfflineOrderMutation the new one; by default the
  // double's own planner (fiscal_core_double_mutations.h); none: a chain with history, and every
  // new command, fails loudly.
  FiscalDoubleOrderPlanner orderMutationPlanner;

  // How much more than the void takes off a generated adjustment refunds, left for the final
  // invoice to charge again (fiscal_core_double_prepaid_adjustments.h); none by default.
  qint64 adjustmentRefundBeyondNeed = 0;

  // The generated prepared record of a request text: its hash is the upper-case SHA-256 of the
  // text (which carries the previous record's hash); the invoice number, XML and QR follow.
  static FiscalPreparedRecord generatedRecord(const QString& requestText, const QString& issuedDate,
                                              const QString& documentNumberText);
  // The generated issue values of a UTC instant in a time zone, as captureIssueTime answers.
  static FiscalIssueTimeValues generatedIssueTime(const FiscalInstant& instant,
                                                  const QString& zone);
  // The generated fold: the batch must continue the cursor one sequence at a time.
  static OfflineBusinessSealCursor generatedSeal(const nlohmann::ordered_json& batch,
                                                 const OfflineBusinessSealCursor& cursor,
                                                 const QString& scopeKey);

  POS_FISCAL_CORE_CALLS(POS_FISCAL_CORE_OVERRIDE_CALL)

 private:
  template <typename T>
  using Generator = std::function<T()>;

  // Records the call and takes its script: the next queued one, else a generated answer.
  FiscalCoreScript begin(FiscalCoreOp op, nlohmann::ordered_json arguments);
  QCoro::Task<> pace(FiscalCoreOp op, FiscalCoreScript script);
  template <typename T>
  QCoro::Task<T> run(FiscalCoreOp op, nlohmann::ordered_json arguments, Generator<T> generate);
  // An operation whose answer text, canned or generated, `decode` reads against its request.
  template <typename T>
  QCoro::Task<T> runDecoded(FiscalCoreOp op, nlohmann::ordered_json arguments,
                            std::function<T(const QString&)> decode,
                            std::function<QString()> generate);
  // The core's answer to a catalogue request: the script's failure or canned reply, else the echo.
  QCoro::Task<std::optional<QByteArray>> catalogReply(FiscalCoreScript script, QString snapshot);

  std::map<FiscalCoreOp, std::deque<FiscalCoreScript>> scripts_;
  std::map<FiscalCoreOp, std::deque<std::shared_ptr<FiscalHoldGate>>> holds_;
  std::vector<FiscalCoreCall> calls_;
  FiscalClockDouble clock_;
  FiscalDoubleSequence sequence_;
};

template <typename T>
QCoro::Task<T> FiscalCoreDouble::runDecoded(FiscalCoreOp op, nlohmann::ordered_json arguments,
                                            std::function<T(const QString&)> decode,
                                            std::function<QString()> generate) {
  const FiscalCoreScript script = begin(op, std::move(arguments));
  auto pacing = pace(op, script);  // named: GCC 12 and class temporaries in co_await
  co_await pacing;
  if (script.kind == FiscalCoreScript::Kind::failure) script.failure.raise();
  QString answer = script.text;
  if (script.kind == FiscalCoreScript::Kind::generated) {
    const FiscalDoubleAnswering timing(answering);
    answer = generate();
  }
  co_return decode(answer);
}

}  // namespace pos::test
