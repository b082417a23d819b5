// What every checkout repository operation gives back: a value, or a failure whose kind tells
// the caller what to do next.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace pos {

enum class CheckoutFailureKind {
  unauthenticated,         // the service refused the session: sign the staff member out
  forbidden,               // the staff member lacks the right
  shiftRequired,           // a shift must be opened first
  validation,              // refused as invalid, or a local precondition failed
  rejected,                // any other definite refusal
  network,                 // no answer, for a request whose repetition is harmless
  reconciliationRequired,  // a money write's outcome is unknown: look it up by its key
  unknown,                 // an answer that could not be read, for a harmless request
};

// The value's name ("reconciliationRequired").
QString checkoutFailureKindName(CheckoutFailureKind kind);

// Also thrown, as an exception, by the bill adjustment guard.
class CheckoutFailure : public std::exception {
 public:
  CheckoutFailure(CheckoutFailureKind kind, QString code, QString messageKey,
                  std::optional<QString> sessionScope = std::nullopt,
                  std::optional<int> httpStatus = std::nullopt);

  CheckoutFailureKind kind() const { return kind_; }
  // The request session scope of the service failure it came from; none for local failures.
  const std::optional<QString>& sessionScope() const { return sessionScope_; }
  // The service's error code or a local one ("POS_RESPONSE_INVALID").
  const QString& code() const { return code_; }
  // A text key, or the service's message text.
  const QString& messageKey() const { return messageKey_; }
  // The answer's HTTP status (0: no answer); none for failures made on the terminal.
  const std::optional<int>& httpStatus() const { return httpStatus_; }

  const char* what() const noexcept override { return what_.constData(); }

 private:
  CheckoutFailureKind kind_;
  QString code_;
  QString messageKey_;
  std::optional<QString> sessionScope_;
  std::optional<int> httpStatus_;
  QByteArray what_;
};

// A refusal the service will not change: the money command it answers ends as refused. Every
// unknown outcome keeps the command open: no answer, a session refusal (401), 408, a throttle
// (429), 5xx, an unreadable answer, a 409 without a business code or with the shift-changed
// code, any "IDEMPOTENCY_" code, and a failure made on this terminal. Told by the answer's
// status, so that reads, whose failures are all "rejected", are judged alike
// (`kCheckoutRefusals`).
bool checkoutRefusedForGood(const CheckoutFailure& failure);
// An open outcome that the same request gets again on every resend: the service closed the shift
// the request names, or holds its key for another body. False for a refusal for good.
bool checkoutRefusedOnEveryResend(const CheckoutFailure& failure);

template <class T>
struct CheckoutSuccess {
  T value;
};

struct CheckoutFailureResult {
  CheckoutFailure failure;
};

template <class T>
class CheckoutResult {
 public:
  CheckoutResult(CheckoutSuccess<T> success) : result_(std::move(success)) {}     // NOLINT
  CheckoutResult(CheckoutFailureResult failure) : result_(std::move(failure)) {}  // NOLINT

  bool isSuccess() const { return std::holds_alternative<CheckoutSuccess<T>>(result_); }
  // Only on a success.
  const T& value() const { return std::get<CheckoutSuccess<T>>(result_).value; }
  // Nothing on a success.
  const CheckoutFailure* failure() const {
    const auto* failed = std::get_if<CheckoutFailureResult>(&result_);
    return failed ? &failed->failure : nullptr;
  }

 private:
  std::variant<CheckoutSuccess<T>, CheckoutFailureResult> result_;
};

}  // namespace pos
