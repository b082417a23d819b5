/*
 * Converts the ticket part of the cashier state to a JSON map and back. Encoding writes every key,
 * with null for unset optionals, into an insertion-ordered object, so equal tickets give equal
 * text. Decoding goes through DraftFields, which throws on the first key that is missing or of the
 * wrong type. The lines are decoded and checked before the rest of the ticket is read, and the new
 * state is made only once every read has succeeded. A field added to one direction therefore has
 * to be added to the other as well.
 */
#include "apps/pos/features/cashier/domain/submission_draft.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Upper bound that is itself allowed: 500 lines restore, 501 are refused.
constexpr qsizetype kMaxDraftLines = 500;

Json draftText(const QString& text) { return toUtf8String(text); }

// Unset text becomes null and empty text stays "", so the two remain distinct after textOrNull
// reads them back.
Json draftOptionalText(const std::optional<QString>& text) {
  return text ? draftText(*text) : Json(nullptr);
}

// Null keeps an unknown amount apart from a real amount of 0.
Json draftOptionalInteger(const std::optional<qint64>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json encodeOption(const TicketLineOption& option) {
  Json out = Json::object();
  out["specGroupId"] = option.specGroupId;
  out["specOptionId"] = option.specOptionId;
  out["name"] = draftText(option.name);
  out["priceDeltaMinor"] = option.priceDeltaMinor;
  out["quantity"] = option.quantity;
  return out;
}

// No options gives an empty array rather than a missing key, because the decoder insists on
// finding a list.
Json encodeOptions(const QList<TicketLineOption>& options) {
  Json out = Json::array();
  for (const TicketLineOption& option : options) out.push_back(encodeOption(option));
  return out;
}

Json encodeComboSelection(const TicketComboSelection& selection) {
  Json out = Json::object();
  out["comboGroupId"] = selection.comboGroupId;
  out["comboOptionId"] = selection.comboOptionId;
  out["componentMenuItemId"] = selection.componentMenuItemId;
  out["groupName"] = draftText(selection.groupName);
  out["name"] = draftText(selection.name);
  out["priceDeltaMinor"] = selection.priceDeltaMinor;
  // As a double, a quantity of 2 is written as 2.0, so the number has the same JSON form whether
  // or not it is whole.
  out["componentQuantity"] = double(selection.componentQuantity);
  out["quantity"] = selection.quantity;
  out["selectionQuantityKnown"] = selection.selectionQuantityKnown;
  out["imageUrl"] = draftText(selection.imageUrl);
  out["options"] = encodeOptions(selection.options);
  return out;
}

// The key names are a contract with decodeLine: renaming one here alone makes it refuse the line.
Json encodeLine(const TicketLine& line) {
  Json out = Json::object();
  out["id"] = draftText(line.id);
  out["name"] = draftText(line.name);
  out["quantity"] = line.quantity;
  out["unitPriceMinor"] = line.unitPriceMinor;
  out["menuId"] = line.menuId;
  out["categoryId"] = line.categoryId;
  out["menuItemId"] = line.menuItemId;
  out["orderItemId"] = line.orderItemId;
  out["giftAdjustmentId"] = line.giftAdjustmentId;
  out["discountAdjustmentId"] = line.discountAdjustmentId;
  out["discountMinor"] = line.discountMinor;
  out["discountReason"] = draftText(line.discountReason);
  out["specText"] = draftOptionalText(line.specText);
  out["note"] = draftOptionalText(line.note);
  out["isGift"] = line.isGift;
  out["giftReasonCode"] = draftText(line.giftReasonCode);
  out["giftReason"] = draftText(line.giftReason);
  out["isPacked"] = line.isPacked;
  out["isSubmittedSnapshot"] = line.isSubmittedSnapshot;
  out["snapshotTotalMinor"] = draftOptionalInteger(line.snapshotTotalMinor);
  out["previewSubtotalMinor"] = draftOptionalInteger(line.previewSubtotalMinor);
  out["options"] = encodeOptions(line.options);
  // The array is created even when the line has no combo selections, since decodeLine requires the
  // key.
  Json combos = Json::array();
  for (const TicketComboSelection& selection : line.comboSelections)
    combos.push_back(encodeComboSelection(selection));
  out["comboSelections"] = std::move(combos);
  return out;
}

// Strict reads of one draft map: every key present with its exact type.
class DraftFields {
 public:
  // Checked up front so that a draft that is, say, an array is reported as not being an object
  // instead of as lacking its first key.
  explicit DraftFields(const Json& map) : map_(map) {
    if (!map.is_object()) refuse("object");
  }

  // The type test has to come first, because get_ref throws the JSON library's own exception on a
  // mismatch instead of PosFormatError.
  QString text(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_string()) refuse(key);
    return fromUtf8String(value.get_ref<const std::string&>());
  }

  // Only an explicit null counts as unset; a missing key is still refused by at().
  std::optional<QString> textOrNull(std::string_view key) const {
    if (at(key).is_null()) return std::nullopt;
    return text(key);
  }

  qint64 integer(std::string_view key) const {
    const Json& value = at(key);
    // The test looks at how the number is stored, not at its value: 2.0 is a floating-point number
    // and is refused, although it is whole.
    if (!value.is_number_integer()) refuse(key);
    // Large positive numbers are held unsigned and would turn negative in the conversion below.
    // 9223372036854775807 is accepted, and 9223372036854775808 is refused.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
      refuse(key);
    return value.get<std::int64_t>();
  }

  std::optional<qint64> integerOrNull(std::string_view key) const {
    if (at(key).is_null()) return std::nullopt;
    return integer(key);
  }

  // Integers pass as well, so a quantity stored as 2 reads the same as 2.0.
  double real(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_number()) refuse(key);
    return value.get<double>();
  }

  bool boolean(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_boolean()) refuse(key);
    return value.get<bool>();
  }

  // Missing and null give nothing.
  std::optional<bool> booleanIfPresent(std::string_view key) const {
    // This goes to the map directly because at() would throw on a missing key. A value that is
    // present but not a boolean is still refused by boolean().
    const auto it = map_.find(key);
    if (it == map_.end() || it->is_null()) return std::nullopt;
    return boolean(key);
  }

  // Returns a reference into the draft, not a copy, so the draft has to outlive any loop over it.
  const Json& list(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_array()) refuse(key);
    return value;
  }

 private:
  // Shared lookup behind the required readers: it guarantees that the key exists and leaves the
  // type check to the caller.
  const Json& at(std::string_view key) const {
    const auto it = map_.find(key);
    if (it == map_.end()) refuse(key);
    return *it;
  }

  // It never returns, which is why callers can use the value right after their check without an
  // else. The message ends with the offending key, as in "Invalid original ticket draft:
  // guestCount".
  [[noreturn]] static void refuse(std::string_view key) {
    throw PosFormatError(QStringLiteral("Invalid original ticket draft: %1")
                             .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
  }

  // Held by reference, so a reader must not outlive the map it was built on.
  const Json& map_;
};

// One bad field throws out of the whole restore; no option is skipped or filled with defaults.
TicketLineOption decodeOption(const Json& map) {
  const DraftFields f(map);
  TicketLineOption option;
  option.specGroupId = f.integer("specGroupId");
  option.specOptionId = f.integer("specOptionId");
  option.name = f.text("name");
  option.priceDeltaMinor = f.integer("priceDeltaMinor");
  option.quantity = f.integer("quantity");
  return option;
}

QList<TicketLineOption> decodeOptions(const Json& list) {
  QList<TicketLineOption> options;
  options.reserve(qsizetype(list.size()));
  for (const Json& entry : list) options.push_back(decodeOption(entry));
  return options;
}

// Reads back what encodeLine wrote. Only types are checked here; the rules on empty ids and on
// quantities are applied by restoreSubmissionDraft.
TicketLine decodeLine(const Json& map) {
  const DraftFields f(map);
  TicketLine line;
  line.id = f.text("id");
  line.name = f.text("name");
  line.quantity = f.integer("quantity");
  line.unitPriceMinor = f.integer("unitPriceMinor");
  line.menuId = f.integer("menuId");
  line.categoryId = f.integer("categoryId");
  line.menuItemId = f.integer("menuItemId");
  line.orderItemId = f.integer("orderItemId");
  line.giftAdjustmentId = f.integer("giftAdjustmentId");
  line.discountAdjustmentId = f.integer("discountAdjustmentId");
  line.discountMinor = f.integer("discountMinor");
  line.discountReason = f.text("discountReason");
  line.specText = f.textOrNull("specText");
  line.note = f.textOrNull("note");
  line.isGift = f.boolean("isGift");
  line.giftReasonCode = f.text("giftReasonCode");
  line.giftReason = f.text("giftReason");
  line.isPacked = f.boolean("isPacked");
  // This must be read before the combo selections, which use it as the fallback for a missing
  // selectionQuantityKnown: with true here the flag becomes false, and with false it becomes true.
  line.isSubmittedSnapshot = f.boolean("isSubmittedSnapshot");
  line.snapshotTotalMinor = f.integerOrNull("snapshotTotalMinor");
  line.previewSubtotalMinor = f.integerOrNull("previewSubtotalMinor");
  line.options = decodeOptions(f.list("options"));
  for (const Json& entry : f.list("comboSelections")) {
    // Each selection gets its own reader, so a key missing from it is not looked up in the line
    // around it.
    const DraftFields c(entry);
    TicketComboSelection selection;
    selection.comboGroupId = c.integer("comboGroupId");
    selection.comboOptionId = c.integer("comboOptionId");
    selection.componentMenuItemId = c.integer("componentMenuItemId");
    selection.groupName = c.text("groupName");
    selection.name = c.text("name");
    selection.priceDeltaMinor = c.integer("priceDeltaMinor");
    selection.componentQuantity = c.real("componentQuantity");
    selection.quantity = c.integer("quantity");
    // Older drafts lack the flag: a submitted child may not be a choice the cashier made.
    selection.selectionQuantityKnown =
        c.booleanIfPresent("selectionQuantityKnown").value_or(!line.isSubmittedSnapshot);
    selection.imageUrl = c.text("imageUrl");
    selection.options = decodeOptions(c.list("options"));
    line.comboSelections.push_back(std::move(selection));
  }
  return line;
}

}  // namespace

// The order of the assignments is the order of keys in the text, so moving one changes the text of
// an unchanged ticket. A new key that is read back with a required reader makes drafts stored
// without it impossible to restore; booleanIfPresent shows how to tolerate its absence.
Json encodeSubmissionDraft(const CashierState& state) {
  Json out = Json::object();
  out["ticketNo"] = draftText(state.ticketNo);
  out["tableName"] = draftText(state.tableName);
  out["currency"] = draftText(state.currency);
  out["langCode"] = draftText(state.langCode);
  out["orderType"] = draftText(state.orderType);
  out["selectedTableId"] = state.selectedTableId;
  out["selectedTableSessionId"] = state.selectedTableSessionId;
  out["selectedTableSessionPartyId"] = state.selectedTableSessionPartyId;
  out["guestCount"] = state.guestCount;
  out["appendOrderId"] = state.appendOrderId;
  out["appendOrderLabel"] = draftText(state.appendOrderLabel);
  out["appendModeActive"] = state.appendModeActive;
  out["loadedOrderStatus"] = draftText(state.loadedOrderStatus);
  out["loadedOrderPaymentStatus"] = draftText(state.loadedOrderPaymentStatus);
  out["loadedTableSessionPartyId"] = state.loadedTableSessionPartyId;
  out["memberId"] = state.memberId;
  out["memberNo"] = draftText(state.memberNo);
  out["memberName"] = draftText(state.memberName);
  out["memberCouponId"] = state.memberCouponId;
  out["memberCouponName"] = draftText(state.memberCouponName);
  out["memberCouponCode"] = draftText(state.memberCouponCode);
  out["promotionCode"] = draftText(state.promotionCode);
  out["billAdjustmentMinor"] = state.billAdjustmentMinor;
  out["billAdjustmentType"] = draftText(state.billAdjustmentType);
  out["billAdjustmentRateBasisPoints"] = state.billAdjustmentRateBasisPoints;
  out["billAdjustmentReason"] = draftOptionalText(state.billAdjustmentReason);
  // The state's lines are written in their current order, which matters on restore because the
  // first one becomes the selected line.
  Json lines = Json::array();
  for (const TicketLine& line : state.lines) lines.push_back(encodeLine(line));
  out["lines"] = std::move(lines);
  return out;
}

CashierState restoreSubmissionDraft(const CashierState& state, const Json& draft) {
  const DraftFields f(draft);
  QList<TicketLine> lines;
  for (const Json& entry : f.list("lines")) lines.push_back(decodeLine(entry));
  // One invalid line rejects the whole draft, so a ticket is never brought back with some of its
  // lines dropped. The empty check also protects the call to first() below.
  bool linesValid = !lines.isEmpty() && lines.size() <= kMaxDraftLines;
  for (const TicketLine& line : lines)
    if (line.id.isEmpty() || line.quantity < 1) linesValid = false;
  if (!linesValid) throw PosFormatError(QStringLiteral("Invalid original ticket lines"));

  // Copied before the change is built: the initializers run in order and the lines are moved out
  // first, so reading the id from the list at that point would be too late.
  const QString firstLineId = lines.first().id;
  // Any of these reads may still throw. The change is a local value and the given state is const,
  // so a failure halfway leaves the caller's state as it was.
  CashierStateChange change{
      .ticketNo = f.text("ticketNo"),
      .tableName = f.text("tableName"),
      .currency = f.text("currency"),
      .lines = TicketLines(std::move(lines)),
      .selectedLineId = firstLineId,
      .langCode = f.text("langCode"),
      .billAdjustmentMinor = f.integer("billAdjustmentMinor"),
      .billAdjustmentType = f.text("billAdjustmentType"),
      .billAdjustmentRateBasisPoints = f.integer("billAdjustmentRateBasisPoints"),
      .billAdjustmentReason = f.textOrNull("billAdjustmentReason"),
      .orderType = f.text("orderType"),
      .selectedTableId = f.integer("selectedTableId"),
      .selectedTableSessionId = f.integer("selectedTableSessionId"),
      .selectedTableSessionPartyId = f.integer("selectedTableSessionPartyId"),
      .guestCount = f.integer("guestCount"),
      .submitting = false,
      .submissionRecoveryPending = true,
      .appendOrderId = f.integer("appendOrderId"),
      .appendOrderLabel = f.text("appendOrderLabel"),
      .appendModeActive = f.boolean("appendModeActive"),
      .loadedTableSessionPartyId = f.integer("loadedTableSessionPartyId"),
      .loadedOrderStatus = f.text("loadedOrderStatus"),
      .loadedOrderPaymentStatus = f.text("loadedOrderPaymentStatus"),
      .memberId = f.integer("memberId"),
      .memberNo = f.text("memberNo"),
      .memberName = f.text("memberName"),
      .memberCouponId = f.integer("memberCouponId"),
      .memberCouponName = f.text("memberCouponName"),
      .memberCouponCode = f.text("memberCouponCode"),
      .promotionCode = f.text("promotionCode"),
  };
  return state.copyWith(change);
}

}  // namespace pos
