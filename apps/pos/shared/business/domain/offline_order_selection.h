// What the guest ordered in original business mode: menu items with quantities, notes, options
// and combo choices, the order type and the menu language. Kept as its canonical text, so the
// same selection always has the same text and fingerprint.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace pos {

inline constexpr qint64 kOfflineOrderSelectionBudget = 98304;

class OfflineOrderSelection {
 public:
  // The canonical text of `selection` under the budget (its PosStateErrors), read back and
  // checked; the first failing check decides the error and no selection exists.
  explicit OfflineOrderSelection(const nlohmann::ordered_json& selection);

  const QString& canonicalJson() const { return text_; }
  // The selection object, decoded afresh (keys in canonical order).
  nlohmann::ordered_json values() const;
  // The selection without `version` and without every item's `line_key`.
  nlohmann::ordered_json payload() const;
  // PosStateError unless the invoice's `lines` are exactly the selection's items, in any order,
  // each quantity written with four decimals.
  void verifyInvoice(const QString& orderType, const nlohmann::ordered_json& invoiceSnapshot) const;

 private:
  QString text_;
};

}  // namespace pos
