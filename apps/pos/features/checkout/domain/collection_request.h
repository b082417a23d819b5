// The exact body of one payment request, built once before anything is sent, with the command
// it belongs to. The text is what gets sealed; `restore` checks a text against its command, so
// a stored request is trusted exactly as far as a new one.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/domain/collection_command.h"

namespace pos {

class CollectionRequest {
 public:
  // A new request: throws PosFormatError "Original collection context unavailable" without a
  // valid target, a terminal id in 1 .. 2^53 - 1 and a shift; then the checks of restore.
  static CollectionRequest original(const CollectionCommand& command,
                                    const std::optional<CheckoutFiscalRecipient>& recipient,
                                    qint64 terminalId);
  // Checks a request text against its command; every refusal is a PosFormatError with a
  // fixed English text.
  static CollectionRequest restore(const CollectionCommand& command, const QString& text);

  const CollectionCommand& command() const { return command_; }
  qint64 terminalId() const { return terminalId_; }
  // {"version":1,"body":{...}} in compact JSON, at most 8192 UTF-8 bytes.
  const QString& text() const { return text_; }
  // The "body" object of the text, as it is sent.
  nlohmann::ordered_json body() const;

 private:
  CollectionRequest(CollectionCommand command, qint64 terminalId, QString text)
      : command_(std::move(command)), terminalId_(terminalId), text_(std::move(text)) {}

  CollectionCommand command_;
  qint64 terminalId_;
  QString text_;
};

}  // namespace pos
