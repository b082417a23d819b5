// The synchronisation command of one shift opening or closing: a one-operation batch carrying the
// journal row's body. Kept as its canonical text; equal commands have equal texts.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

inline constexpr qint64 kOriginalShiftCommandBudget = 262144;

class OriginalShiftSyncCommand {
 public:
  explicit OriginalShiftSyncCommand(QString canonicalJson) : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Decoded afresh on every call.
  nlohmann::ordered_json values() const;
  QString operationKey() const;
  // The journal type, "shift.open" or "shift.close".
  QString operationType() const;
  nlohmann::ordered_json operation() const;

  friend bool operator==(const OriginalShiftSyncCommand& a, const OriginalShiftSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

}  // namespace pos
