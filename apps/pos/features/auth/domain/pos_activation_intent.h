// What the terminal remembers about a pairing or an activation before it asks the service,
// so a lost answer is repeated under the same key and never becomes a second terminal.
#pragma once

#include <QString>
#include <exception>
#include <nlohmann/json_fwd.hpp>

namespace pos {

// Stored by name, in this order.
enum class POSActivationProgress { prepared, uncertain, completed };

QString posActivationProgressName(POSActivationProgress progress);

// A pairing by one-time code; the code itself is never kept, only its SHA-256.
struct POSPairingIntent {
  QString key;
  QString baseUrl;
  QString codeHash;
  QString deviceLabel;
  QString appVersion;
  POSActivationProgress progress = POSActivationProgress::prepared;

  POSPairingIntent withProgress(POSActivationProgress next) const;
  // The same request: endpoint, code and device; key, version and progress aside.
  bool matches(const POSPairingIntent& other) const;
  nlohmann::ordered_json toJson() const;
  // Strict: throws PosFormatError "Pairing record" or "Pairing progress".
  static POSPairingIntent decode(const QString& text);
};

// An activation with an administrator's account; the password is never kept.
struct POSActivationIntent {
  QString key;
  QString baseUrl;
  QString email;
  qint64 restaurantId = 0;
  QString terminalName;
  QString deviceLabel;
  QString appVersion;
  POSActivationProgress progress = POSActivationProgress::prepared;

  POSActivationIntent withProgress(POSActivationProgress next) const;
  bool matches(const POSActivationIntent& other) const;
  nlohmann::ordered_json toJson() const;
  // Strict: throws PosFormatError "Activation record" or "Activation progress".
  static POSActivationIntent decode(const QString& text);
};

// An earlier pairing (activation) has an unknown outcome and blocks the command.
class POSPairingPending : public std::exception {
 public:
  const char* what() const noexcept override { return "Pairing pending"; }
};
class POSActivationPending : public std::exception {
 public:
  const char* what() const noexcept override { return "Activation pending"; }
};

// SHA-256 of the UTF-8 bytes of the trimmed code, lower-case hexadecimal.
QString posPairingCodeHash(const QString& code);

}  // namespace pos
