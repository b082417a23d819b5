/*
 * Offers ready-made discount reasons as a row of chips between a title and a hint. The constructor
 * takes the list from cashierDiscountReasonPresets(), looks up each text and ties each chip's
 * click to select(), which writes that text into the caller's controller. The field therefore
 * receives the translated words; the preset's code goes no further than the chip's object name.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_discount_reason_presets.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

constexpr int kReasonChipHeight = 40;
constexpr int kReasonChipPadding = 14;
constexpr int kReasonChipIcon = 18;
constexpr int kReasonChipGap = 6;

// An outlined action chip: a lightning bolt, then the reason's text.
class ReasonChip : public QAbstractButton {
 public:
  ReasonChip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(posFont(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
  }
  // Both paddings, the icon and its gap come to 52 pixels, so a text 100 pixels wide gives a chip
  // of 152 by 40. paintEvent() lays out with the same constants, and the two must change together.
  QSize sizeHint() const override {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {kReasonChipPadding * 2 + kReasonChipIcon + kReasonChipGap + textWidth,
            kReasonChipHeight};
  }
  // Keeps layouts that respect the minimum from squeezing the chip until its text is cut off.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double opacity = isEnabled() ? 1.0 : 0.45;
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays sharp and inside
    // the widget. Half the box height as corner radius gives the pill shape.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(posWithOpacity(skin.border, opacity), 1));
    painter.setBrush(isDown() ? posWithOpacity(skin.softFill, opacity)
                              : posWithOpacity(skin.canvas, opacity));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    const QRectF icon(kReasonChipPadding, (height() - kReasonChipIcon) / 2.0, kReasonChipIcon,
                      kReasonChipIcon);
    paintCashierIcon(painter, QStringLiteral("bolt"), icon, posWithOpacity(skin.primary, opacity));
    painter.setPen(posWithOpacity(skin.ink, opacity));
    painter.setFont(font());
    // The icon ends at 32, so the text starts at 38. The rectangle runs to the chip's right edge
    // and includes the right padding.
    const QRectF label(icon.right() + kReasonChipGap, 0, width() - icon.right() - kReasonChipGap,
                       height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
  }
};

}  // namespace

// The entries point to string literals, which live as long as the program, so the vector can be
// copied freely.
std::vector<CashierDiscountReasonPreset> cashierDiscountReasonPresets(bool includeRounding) {
  std::vector<CashierDiscountReasonPreset> presets{
      {"loyal_customer", "discount.reason_loyal_customer"},
      {"service_recovery", "discount.reason_service_recovery"},
      {"in_store_campaign", "discount.reason_in_store_campaign"},
  };
  if (includeRounding) presets.push_back({"rounding", "discount.reason_rounding"});
  return presets;
}

CashierDiscountReasonPresets::CashierDiscountReasonPresets(PosTextEditingController* reasonField,
                                                           const QString& langCode, bool enabled,
                                                           bool includeRounding, QWidget* parent)
    : QWidget(parent), reasonField_(reasonField) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* title = new QLabel(posT(langCode, "discount.reason_quick_label"), this);
  title->setTextFormat(Qt::PlainText);
  title->setFont(posFont(14, QFont::Bold));
  column->addWidget(title);

  auto* chips = new QWidget(this);
  auto* flow = new CashierFlowLayout(8, 8, chips);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const CashierDiscountReasonPreset& preset : cashierDiscountReasonPresets(includeRounding)) {
    const QString text = posT(langCode, preset.textKey);
    auto* chip = new ReasonChip(text, chips);
    chip->setObjectName(QStringLiteral("discount-reason-preset-") + QLatin1String(preset.code));
    chip->setAccessibleName(text);
    chip->setEnabled(enabled);
    // The text is captured by value because the presets are gone once the loop ends. The chip
    // belongs to this widget, so the handler cannot outlive it.
    connect(chip, &QAbstractButton::clicked, this, [this, text] { select(text); });
    flow->addWidget(chip);
  }
  column->addWidget(chips);

  auto* hint = new QLabel(posT(langCode, "discount.reason_custom_hint"), this);
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  hint->setFont(posFont(12));
  // palette() gives read-only access, so the colour is changed in a copy and set back.
  QPalette palette = hint->palette();
  palette.setColor(QPalette::WindowText, QColor(0x75, 0x75, 0x75));
  hint->setPalette(palette);
  column->addWidget(hint);
}

// reasonField_ turns null when the caller deletes the controller; a click then does nothing.
void CashierDiscountReasonPresets::select(const QString& text) {
  // The whole text is replaced and the caret goes to its end, as if typed.
  if (reasonField_) reasonField_->setText(text);
}

}  // namespace pos

#include "moc_cashier_discount_reason_presets.cpp"
