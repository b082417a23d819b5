// The one failure type of a service call, and the guard-free errors the
// endpoint methods raise before anything is sent.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

namespace pos {

class PosHttpFailure;

// Whether a request without an answer may have reached the service.
enum class PosTransportFailure { none, connectionNotEstablished, requestOutcomeUnknown };

// "PosTransportFailure." followed by the value's name.
QString posTransportFailureText(PosTransportFailure failure);

// An endpoint argument refused before sending (fixed English text).
class PosApiArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A value that breaks an endpoint's format rule, refused before sending.
class PosApiFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PosApiException : public std::exception {
 public:
  // `details` is the answer body's "details" member exactly as received.
  PosApiException(int statusCode, QString code, QString message,
                  std::shared_ptr<const nlohmann::ordered_json> details = nullptr,
                  std::optional<QString> sessionScope = std::nullopt,
                  PosTransportFailure transportFailure = PosTransportFailure::none);

  static PosApiException fromTransportError(const PosHttpFailure& failure);
  // `body` is the decoded answer, or null when it was not JSON (or empty).
  static PosApiException fromResponse(std::optional<int> statusCode,
                                      const nlohmann::ordered_json* body);

  // A copy with every field kept and the session scope set.
  PosApiException forSession(const QString& scope) const;

  int statusCode() const { return statusCode_; }
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const nlohmann::ordered_json* details() const { return details_.get(); }
  const std::optional<QString>& sessionScope() const { return sessionScope_; }
  PosTransportFailure transportFailure() const { return transportFailure_; }

  bool isTerminalUnavailable() const;
  bool hasDetailReason(const QString& reason) const;

  const char* what() const noexcept override { return what_.constData(); }

 private:
  int statusCode_;
  QString code_;
  QString message_;
  std::shared_ptr<const nlohmann::ordered_json> details_;
  std::optional<QString> sessionScope_;
  PosTransportFailure transportFailure_;
  QByteArray what_;
};

// Texts the client sets itself.
extern const char kPosNetworkErrorMessage[];

}  // namespace pos
