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
  // Decoded afresh on every call; a text that is no object is a type error.
  nlohmann::ordered_json values() const;

  friend bool operator==(const OriginalCashRefundSyncCommand& a,
                         const OriginalCashRefundSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

}  // namespace pos
