// The synchronisation command of one local cash payment: a one-operation batch handing the
// payment to the service under the identifiers it is bound to. Kept as its canonical text; equal
// commands have equal texts.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

class OriginalCashSourceBinding;

inline constexpr qint64 kOriginalCashCommandBudget = 262144;

class OriginalCashSyncCommand {
 public:
  explicit OriginalCashSyncCommand(QString canonicalJson) : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Decoded afresh on every call.
  nlohmann::ordered_json values() const;
  // The binding restored strictly from the command's "binding".
  OriginalCashSourceBinding binding() const;

  friend bool operator==(const OriginalCashSyncCommand& a, const OriginalCashSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

}  // namespace pos
