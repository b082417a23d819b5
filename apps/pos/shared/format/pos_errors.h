// The error kinds of the terminal. Messages are fixed English texts, never translated,
// and never carry a secret.
#pragma once

#include <QString>
#include <stdexcept>

namespace pos {

class PosError : public std::runtime_error {
 public:
  explicit PosError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }
  // The name of the concrete type, as reported to outside harnesses.
  virtual QString typeName() const { return QStringLiteral("PosError"); }

 private:
  QString message_;
};

// Bad input: a text, file or payload that breaks a rule.
class PosFormatError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("PosFormatError"); }
};

// A broken invariant or an unavailable resource.
class PosStateError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("PosStateError"); }
};

// A caller passed a value the operation cannot take.
class PosArgumentError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("PosArgumentError"); }
};

// The operation does not exist on this platform.
class PosUnsupportedError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("PosUnsupportedError"); }
};

// A value of the wrong kind where a rule names this failure; it carries no text of its own.
class PosTypeError : public PosError {
 public:
  PosTypeError() : PosError(QString()) {}
  QString typeName() const override { return QStringLiteral("PosTypeError"); }
};

// A method channel answered with an error, or nobody answered ("notImplemented").
class PosChannelError : public PosError {
 public:
  PosChannelError(const QString& code, const QString& message) : PosError(message), code_(code) {}
  const QString& code() const { return code_; }
  QString typeName() const override { return QStringLiteral("PosChannelError"); }

 private:
  QString code_;
};

// Authenticated decryption refused the data (wrong key, nonce, tag or associated data).
class PosAuthenticationError : public PosError {
 public:
  PosAuthenticationError() : PosError(QStringLiteral("Message authentication failed")) {}
  QString typeName() const override { return QStringLiteral("PosAuthenticationError"); }
};

}  // namespace pos
