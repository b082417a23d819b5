/*
 * Asks for a discount or the gift of a line and turns the form into a selection for the caller.
 * The constructor builds different controls for the two cases, and chooseMode and chooseLine
 * record the operator's choices before calling refresh(). refresh() adapts the visible controls
 * and enables confirm from input(), which checks the reason, the target and the amount. The policy
 * supplies the guidance text and, by having the matching section or not, decides whether any input
 * can be valid; its limits are not compared with the amount here.
 */
#include "apps/pos/features/cashier/presentation/original_order_pricing_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {

namespace {

constexpr int kPricingWidth = 480;
// 2^53 - 1, the top of the range in which a double holds each whole number exactly.
constexpr qint64 kLargestExactInteger = 9007199254740991;
const QString kPricingEur = QStringLiteral("EUR");

// The order is also the order of the combo box entries, since chooseMode uses a mode's position
// here as its index. Each id also completes a text key, so "rounding" is labelled by
// "pricing_rounding".
const QStringList& pricingModes() {
  static const QStringList modes{"fixed", "percentage", "rounding", "item_fixed"};
  return modes;
}

std::optional<nlohmann::ordered_json> pricingSection(const FiscalCashierPricingPolicy& policy,
                                                     bool gift) {
  // A local copy of the policy's JSON, so the section is returned by value; a pointer into it
  // would dangle.
  const nlohmann::ordered_json json = policy.toJson();
  const auto found = json.find(gift ? "gift" : "discount");
  if (found == json.end() || !found->is_object()) return std::nullopt;
  return *found;
}

// A limit of the signed policy; a member that is not a whole number reads as 0.
qint64 pricingLimit(const nlohmann::ordered_json& section, const char* name) {
  const auto found = section.find(name);
  if (found == section.end() || !found->is_number_integer()) return 0;
  return found->get<qint64>();
}

QString pricingMoney(const nlohmann::ordered_json& section, const char* name) {
  return formatMoneyMinor(pricingLimit(section, name), kPricingEur);
}

// Basis points are hundredths of a percent, as cents are hundredths of a euro, so the money
// conversion serves here too: 1250 stands for 12.5 percent.
QString pricingRate(const nlohmann::ordered_json& section, const char* name) {
  return minorToMajorString(pricingLimit(section, name), kPricingEur) + QLatin1Char('%');
}

}  // namespace

QString originalPricingLimitsText(const QString& langCode, bool gift,
                                  const FiscalCashierPricingPolicy& policy) {
  const std::optional<nlohmann::ordered_json> section = pricingSection(policy, gift);
  if (!section) return {};
  if (gift)
    return originalBusinessText(langCode, "pricing_gift_limits")
        .replace(QLatin1String("{minimum}"), pricingMoney(*section, "gift_min_order_minor"))
        .replace(QLatin1String("{amount}"), pricingMoney(*section, "max_gift_amount_minor"))
        .replace(QLatin1String("{rate}"), pricingRate(*section, "max_gift_rate_basis_points"));
  // The same cap appears in two of the three lines, for fixed and for percentage discounts;
  // rounding has its own.
  const QString amount = pricingMoney(*section, "max_discount_amount_minor");
  return posT(langCode, "discount_policy.fixed", {{"amount", amount}}) + QLatin1Char('\n') +
         posT(langCode, "discount_policy.percentage",
              {{"rate", pricingRate(*section, "max_discount_rate_basis_points")},
               {"amount", amount}}) +
         QLatin1Char('\n') +
         posT(langCode, "discount_policy.rounding",
              {{"amount", pricingMoney(*section, "max_rounding_amount_minor")}});
}

// policy is only read during construction and no reference to it is kept. For a gift, modes_,
// amount_ and amountField_ stay null, so code that uses them has to rule out that case first.
OriginalOrderPricingDialog::OriginalOrderPricingDialog(QWidget* parent, QString langCode, bool gift,
                                                       QList<OriginalOrderMutationLineView> lines,
                                                       const FiscalCashierPricingPolicy& policy)
    : OriginalInputDialog(
          parent, langCode, posT(langCode, gift ? "cashier.gift" : "cashier.discount"),
          posT(langCode, "common.done"), QStringLiteral("original-pricing-confirm"), kPricingWidth),
      gift_(gift),
      lines_(std::move(lines)),
      hasSection_(pricingSection(policy, gift).has_value()) {
  setObjectName(gift ? QStringLiteral("original-gift-dialog")
                     : QStringLiteral("original-discount-dialog"));
  // The combo boxes are created directly and not through addField, so they need the widget that
  // carries the body layout as their parent.
  QWidget* body = bodyLayout()->parentWidget();
  addText(originalBusinessText(language(), "pricing_hint"),
          QStringLiteral("original-pricing-hint"));
  QLabel* limits = addText(originalPricingLimitsText(language(), gift, policy),
                           QStringLiteral("original-pricing-limits"));
  limits->setStyleSheet(QStringLiteral("color:#475467;"));
  if (gift) {
    addText(originalBusinessText(language(), "pricing_gift_hint"),
            QStringLiteral("original-pricing-gift-hint"));
  } else {
    modes_ = new QComboBox(body);
    modes_->setObjectName(QStringLiteral("original-pricing-mode"));
    // The mode id travels as item data, which keeps the choice independent of the translated
    // label.
    for (const QString& mode : pricingModes())
      modes_->addItem(originalBusinessText(language(), QStringLiteral("pricing_") + mode), mode);
    bodyLayout()->addWidget(modes_);
    // activated fires for the operator's choice only, not for setCurrentIndex, so chooseMode can
    // set the index without being called again.
    connect(modes_, &QComboBox::activated, this,
            [this](int index) { chooseMode(modes_->itemData(index).toString()); });
  }
  targetLabel_ = addText(originalBusinessText(language(), "pricing_item"),
                         QStringLiteral("original-pricing-target-label"));
  targets_ = new QComboBox(body);
  targets_->setObjectName(QStringLiteral("original-pricing-target"));
  for (const OriginalOrderMutationLineView& line : lines_)
    targets_->addItem(line.label() + QStringLiteral(" × ") +
                      QString::number(line.activeQuantity()));
  // A combo box selects its first entry when it is filled. Clearing that keeps it in step with the
  // empty line_, so a line has to be picked deliberately.
  targets_->setCurrentIndex(-1);
  targets_->setPlaceholderText(originalBusinessText(language(), "pricing_item"));
  bodyLayout()->addWidget(targets_);
  connect(targets_, &QComboBox::activated, this, &OriginalOrderPricingDialog::chooseLine);
  if (!gift) {
    amount_ = new PosTextEditingController(QString(), this);
    amountField_ =
        addField(QStringLiteral("original-pricing-amount"), PosVirtualKeyboardType::decimal, 200,
                 originalBusinessText(language(), "pricing_amount"), amount_);
  }
  reason_ = new PosTextEditingController(QString(), this);
  addField(QStringLiteral("original-pricing-reason"), PosVirtualKeyboardType::text, 255,
           originalBusinessText(language(), "mutation_reason"), reason_);
  refresh();
}

void OriginalOrderPricingDialog::chooseMode(const QString& mode) {
  // Ignores unknown modes, and any mode for a gift, where modes_ and amount_ are null.
  if (gift_ || !pricingModes().contains(mode)) return;
  mode_ = mode;
  modes_->setCurrentIndex(static_cast<int>(pricingModes().indexOf(mode)));
  // The same digits mean something else in another mode: "10" is 10 euros when fixed but 10
  // percent as a percentage.
  amount_->setText(QString());
  refresh();
}

void OriginalOrderPricingDialog::chooseLine(int index) {
  // An index outside the list clears the choice, and the combo box then goes back to its
  // placeholder.
  line_ = index >= 0 && index < lines_.size() ? std::optional<int>(index) : std::nullopt;
  targets_->setCurrentIndex(line_.value_or(-1));
  refresh();
}

std::optional<OriginalOrderPricingInput> OriginalOrderPricingDialog::input() const {
  if (!hasSection_) return std::nullopt;
  const QString reason = posTrim(reason_->text());
  if (!isOriginalMutationReason(reason, true)) return std::nullopt;
  try {
    std::optional<OriginalOrderPricingTarget> target;
    // line_ survives a change of mode, so a line picked for "item_fixed" is left out of an order
    // discount but is still there on return.
    if (gift_ || mode_ == QLatin1String("item_fixed")) {
      if (!line_) return std::nullopt;
      const OriginalOrderMutationLineView& line = lines_.at(*line_);
      target.emplace(line.sourceOperationKey(), line.lineKey());
    }
    if (gift_) return OriginalOrderPricingInput{std::nullopt, target, reason};
    // Percentages go through the money parser as well, which turns 12.5 into 1250: cents for an
    // amount, basis points for a percentage.
    const std::optional<qint64> amount = parseMoneyInput(amount_->text(), kPricingEur);
    if (!amount || *amount < 1 || *amount > kLargestExactInteger) return std::nullopt;
    const bool percentage = mode_ == QLatin1String("percentage");
    // 10000 basis points are 100 percent, so an entry of 100 passes and 100.01 does not.
    if (percentage && *amount > 10000) return std::nullopt;
    // The journal type is plain "fixed" for both; the target alone tells an item discount from an
    // order discount.
    const QString type = mode_ == QLatin1String("item_fixed") ? QStringLiteral("fixed") : mode_;
    // Exactly one of the two numbers is above 0. An entry of 5 becomes 500 and 0 as an amount, or
    // 0 and 500 as a percentage.
    return OriginalOrderPricingInput{
        OriginalOrderDiscountSelection(type, percentage ? 0 : *amount, percentage ? *amount : 0,
                                       target),
        std::nullopt, reason};
  } catch (const std::exception&) {
    // A line the journal would refuse as a target is never offered.
    return std::nullopt;
  }
}

void OriginalOrderPricingDialog::refresh() {
  // The same condition as in input(), so the line picker is visible exactly when a line is
  // required.
  const bool targeted = gift_ || mode_ == QLatin1String("item_fixed");
  targetLabel_->setVisible(targeted);
  targets_->setVisible(targeted);
  // Null for a gift, which has no amount.
  if (amountField_) {
    const bool percentage = mode_ == QLatin1String("percentage");
    PosInputDecoration decoration;
    decoration.labelText =
        originalBusinessText(language(), percentage ? "pricing_percentage" : "pricing_amount");
    decoration.suffixText = percentage ? QStringLiteral("%") : kPricingEur;
    amountField_->setDecoration(decoration);
  }
  confirmButton()->setEnabled(input().has_value());
}

void OriginalOrderPricingDialog::confirm() {
  if (input()) accept();
}

QCoro::Task<std::optional<OriginalOrderPricingInput>> showOriginalOrderPricingInput(
    QWidget* context, bool gift, QString langCode, QList<OriginalOrderMutationLineView> lines,
    FiscalCashierPricingPolicy policy) {
  // No widget, no dialog and no input. The policy arrives by value, so the coroutine holds its own
  // copy.
  if (!context) co_return std::nullopt;
  auto* dialog = new OriginalOrderPricingDialog(context->window(), std::move(langCode), gift,
                                                std::move(lines), policy);
  std::optional<OriginalOrderPricingInput> out =
      co_await originalDialogAnswer(dialog, &OriginalOrderPricingDialog::input);
  co_return out;
}

}  // namespace pos
