// The synchronisation command of one local cash refund: a one-operation batch handing the refund
// to the service with the service identifiers of its payment and shift and the uploads of its
// correction records. Kept as its canonical text; equal commands have equal texts.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

inline constexpr qint64 kOriginalCashRefundCommandBudget = 262144;

class OriginalCashRefundSyncCommand {
 public:
  explicit OriginalCashRefundSyncCommand(QString canonicalJson) : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Each decoded afresh on every call; a text that is no object, or a member missing or of
  // another kind, is a PosTypeError.
  nlohmann::ordered_json values() const;
  QString operationKey() const;
  QString batchKey() const;
  // Copies of the batch's body and of its one operation.
  nlohmann::ordered_json batchBody() const;
  nlohmann::ordered_json operation() const;

  friend bool operator==(const OriginalCashRefundSyncCommand& a,
                         const OriginalCashRefundSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

}  // namespace pos
