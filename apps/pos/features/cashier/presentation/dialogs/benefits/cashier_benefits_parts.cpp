/*
 * Builds the shared widgets of the benefits panels and runs their redraw cycle and their
 * asynchronous actions. A render first calls beginRender, which empties the column, then refills
 * it with add for throwaway parts and keep for parts that must survive. Drawn parts are deleted at
 * once, so a redraw must not run inside a signal of one of them: renderSoon and benefitsOnClick
 * put the work off to the event loop. Actions pass through benefitsRunCaught, which turns an
 * exception into text for showActionFailure to store.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_parts.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// The ink colours both the icon and the text of a banner, the fill its background and the border
// its outline.
struct ToneColours {
  QColor ink;
  QColor fill;
  QColor border;
};

ToneColours toneColours(BenefitsTone tone, const QWidget* widget) {
  switch (tone) {
    case BenefitsTone::amber:
      return {QColor(0x8A, 0x4B, 0x00), QColor(0xFF, 0xF4, 0xE0), QColor(0xF5, 0xC1, 0x6C)};
    case BenefitsTone::green:
      return {QColor(0x0B, 0x6B, 0x3A), QColor(0xE8, 0xF7, 0xEE), QColor(0x8F, 0xD1, 0xAE)};
    case BenefitsTone::red:
      return {QColor(0xB4, 0x23, 0x18), QColor(0xFE, 0xEC, 0xEB), QColor(0xF4, 0xA8, 0xA1)};
    // Leaves the switch, because this tone has no fixed colours and is derived from the skin of
    // the widget below.
    case BenefitsTone::info:
      break;
  }
  // One brand colour gives all three shades: full strength for the ink, 8% opacity for the fill
  // and 35% for the border.
  const QColor brand = QColor::fromRgba(CashierSkinTheme::of(widget).primary);
  QColor fill = brand;
  fill.setAlphaF(0.08);
  QColor border = brand;
  border.setAlphaF(0.35);
  return {brand, fill, border};
}

class IconBox : public QWidget {
 public:
  IconBox(const QString& icon, const QColor& colour, QWidget* parent)
      : QWidget(parent), icon_(icon), colour_(colour) {
    setFixedSize(20, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCashierIcon(painter, icon_, QRectF(rect()), colour_);
  }

 private:
  QString icon_;
  QColor colour_;
};

}  // namespace

QWidget* benefitsBanner(const QString& icon, const QString& text, BenefitsTone tone,
                        const QString& key, QWidget* parent) {
  auto* box = new QFrame(parent);
  if (!key.isEmpty()) box->setObjectName(key);
  const ToneColours colours = toneColours(tone, parent);
  // The selector names the box by its id, so the border and background don't spread to frames
  // inside it, QLabel included. HexArgb keeps the alpha: an opacity of 0.08 is written as 14 in
  // the leading hex pair, where the plain name() would drop it and paint a solid fill.
  box->setStyleSheet(
      QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:12px;}")
          .arg(key.isEmpty() ? QStringLiteral("benefits-banner") : key,
               colours.fill.name(QColor::HexArgb), colours.border.name(QColor::HexArgb)));
  // The fallback name has to equal the one in the selector above, or a banner without a key would
  // lose its style.
  if (key.isEmpty()) box->setObjectName(QStringLiteral("benefits-banner"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(new IconBox(icon, colours.ink, box), 0, Qt::AlignTop);
  auto* label = new QLabel(text, box);
  label->setObjectName((key.isEmpty() ? QStringLiteral("benefits-banner") : key) +
                       QStringLiteral("-text"));
  // Plain text shows characters such as < literally instead of reading them as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(posFont(14, QFont::Bold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colours.ink);
  label->setPalette(palette);
  label->setAccessibleName(text);
  row->addWidget(label, 1);
  return box;
}

// The selection is fixed at construction, so showing another one means building a new switch. An
// index outside the list, such as -1, leaves every segment outlined and unchecked.
BenefitsSegments::BenefitsSegments(const QList<Segment>& segments, int selected, bool reacts,
                                   std::function<void(int)> chosen, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (int i = 0; i < segments.size(); ++i) {
    const bool on = i == selected;
    auto* button = new CashierDialogButton(
        on ? CashierDialogButton::Look::filled : CashierDialogButton::Look::outlined,
        segments[i].text, this);
    button->setIconName(segments[i].icon);
    button->setCheckable(true);
    button->setChecked(on);
    button->setEnabled(segments[i].enabled);
    button->setMinimumHeight(44);
    // The callback runs directly inside the button's clicked signal, so one that redraws the panel
    // has to defer it, as renderSoon does. Tapping the segment already selected reports its index
    // too.
    connect(button, &QAbstractButton::clicked, this, [reacts, chosen, i] {
      if (reacts && chosen) chosen(i);
    });
    row->addWidget(button, 1);
    buttons_.append(button);
  }
}

QWidget* benefitsPreviewRow(const QString& label, const QString& amount, bool emphasised,
                            const QColor& amountColour, QWidget* parent) {
  auto* rowWidget = new QWidget(parent);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  const QFont font = emphasised ? posFont(18, QFont::Bold) : posFont(14);
  auto* name = new QLabel(label, rowWidget);
  name->setTextFormat(Qt::PlainText);
  name->setFont(font);
  auto* value = new QLabel(amount, rowWidget);
  value->setTextFormat(Qt::PlainText);
  value->setFont(font);
  QPalette palette = value->palette();
  palette.setColor(QPalette::WindowText, amountColour);
  value->setPalette(palette);
  row->addWidget(name, 1);
  row->addWidget(value, 0, Qt::AlignRight);
  return rowWidget;
}

// The row becomes the parent of the buttons and deletes them with itself. The list must not
// contain null.
QWidget* benefitsButtonRow(const QList<QWidget*>& buttons, QWidget* parent) {
  auto* rowWidget = new QWidget(parent);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(10);
  // The stretch takes the spare width on the left, which pushes the buttons to the right edge.
  row->addStretch(1);
  for (QWidget* button : buttons) {
    button->setParent(rowWidget);
    button->setMinimumHeight(48);
    row->addWidget(button);
  }
  return rowWidget;
}

QCoro::Task<> benefitsNothingToRun() { co_return; }

// Only the answer is dropped: an exception from the task still reaches whoever awaits this one.
QCoro::Task<> benefitsIgnoreAnswer(QCoro::Task<bool> task) { co_await std::move(task); }

void benefitsAnnounce(QWidget* notice, const QString& text, QString& lastAnnounced) {
  if (text == lastAnnounced) return;
  // Remembered even when the text is empty or there is no notice. With a notice present, "A", "A"
  // is announced once, but "A", "", "A" twice, since the empty text resets the memory. The caller
  // holds the string, so it outlives notices that are rebuilt.
  lastAnnounced = text;
  if (!notice || text.isEmpty()) return;
  notice->setAccessibleName(text);
  QAccessibleEvent event(notice, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

// Both parameters are taken by value, so they live in the coroutine's frame until the action ends.
// The language comes as a code, not from a widget, so the error text can still be made if the
// panel has gone by then.
QCoro::Task<std::optional<QString>> benefitsRunCaught(std::function<QCoro::Task<>()> action,
                                                      QString langCode) {
  std::optional<QString> failure;
  try {
    // The call itself is inside the try, so an action that throws before it returns a task is
    // caught as well.
    QCoro::Task<> running = action();
    co_await std::move(running);
  } catch (const PosApiException& error) {
    failure = posApiErrorText(langCode, error.code(), error.message());
  } catch (...) {
    // An internal failure's own words are not for the cashier.
    failure = posAdhocTextForLang(
        langCode,
        QStringLiteral("The benefit could not be changed. Check the ticket and try again."),
        QStringLiteral("No se pudo cambiar el beneficio. Revisa el ticket e inténtalo de nuevo."),
        QStringLiteral("优惠未能修改。请检查账单后重试。"),
        {.zhTW = QStringLiteral("優惠未能修改。請檢查帳單後重試。")});
  }
  co_return failure;
}

CashierBenefitsPanelBase::CashierBenefitsPanelBase(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget(this);
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 4, 0, 4);
  column_->setSpacing(12);
  outer->addWidget(body_);
}

void CashierBenefitsPanelBase::renderSoon() {
  if (renderPending_) return;
  renderPending_ = true;
  QPointer<CashierBenefitsPanelBase> self(this);
  // With the panel as context, the timer's call is dropped if the panel is destroyed first.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before drawing, so a request made during render schedules another turn instead of
    // being lost.
    self->renderPending_ = false;
    self->render();
  });
}

void benefitsOnClick(QAbstractButton* button, QObject* receiver, std::function<void()> action) {
  // The queued connection lets the button finish its click handling before the action can delete
  // it. The action is tied to the receiver and doesn't run once that is destroyed.
  QObject::connect(button, &QAbstractButton::clicked, receiver, std::move(action),
                   Qt::QueuedConnection);
}

// Call this first in a render. A kept widget that the new render doesn't pass to keep again stays
// hidden but alive, with its contents. The final loop deletes leftover layout items, which doesn't
// delete widgets.
void CashierBenefitsPanelBase::beginRender() {
  for (const QPointer<QWidget>& part : kept_)
    if (part) {
      column_->removeWidget(part);
      part->hide();
    }
  kept_.clear();
  // The guarded pointers turn null when a part was destroyed elsewhere, and deleting null does
  // nothing.
  for (const QPointer<QWidget>& part : drawn_) delete part.data();
  drawn_.clear();
  while (QLayoutItem* item = column_->takeAt(0)) delete item;
}

QWidget* CashierBenefitsPanelBase::add(QWidget* part) {
  part->setParent(body_);
  column_->addWidget(part);
  // Changing the parent hides a widget, so it has to be shown again.
  part->show();
  drawn_.append(part);
  return part;
}

QWidget* CashierBenefitsPanelBase::keep(QWidget* part) {
  // Reparents only on first use. The show below is needed every time, because beginRender hid the
  // widget.
  if (part->parentWidget() != body_) part->setParent(body_);
  column_->addWidget(part);
  part->show();
  kept_.append(part);
  return part;
}

// Only stores the text and requests no redraw; an empty text clears the failure.
void CashierBenefitsPanelBase::showActionFailure(const QString& text) { actionFailure_ = text; }

QString CashierBenefitsPanelBase::inline4(const QString& en, const QString& es, const QString& zhCN,
                                          const QString& zhTW) const {
  return posAdhocText(this, en, es, zhCN, {.zhTW = zhTW});
}

}  // namespace pos

#include "moc_cashier_benefits_parts.cpp"
