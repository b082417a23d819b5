/*
 * Builds the lock confirmation from a styled dialog, a painted message box and two buttons, and
 * hands it back unopened. Texts are settled first, then the buttons are tied to the dialog's
 * accept and reject, so the caller learns the answer from the dialog's own signals.
 */
#include "apps/pos/features/shell/presentation/pos_lock_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Only the message is a widget; the icon is painted in the left margin, where 14 + 26 + 12 = 52
// keeps the text clear of it. Plain text format keeps a custom message from being read as markup.
class LockNotice : public QWidget {
 public:
  LockNotice(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName("lock-dialog-body");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14 + 26 + 12, 14, 14, 14);
    auto* label = new QLabel(text, this);
    label->setObjectName("lock-dialog-message");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(posFont(15, QFont::Medium));
    label->setStyleSheet("color: #182436;");
    row->addWidget(label, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this), QPen(QColor::fromRgba(skin.border), 1),
                       QColor::fromRgba(skin.softFill), 8);
    paintPosIcon(p, PosIcon::screenLock, QRectF(14, 14, 26, 26), QColor::fromRgba(skin.primary));
  }
};

}  // namespace

PosStyledDialog* createPosLockDialog(QWidget* parent, const QString& langCode,
                                     const PosLockDialogTexts& texts) {
  auto pick = [&langCode](const QString& given, const char* key) {
    return given.isEmpty() ? posT(langCode, key) : given;
  };
  // The subtitle falls back to the standard one only together with the title. A custom title with
  // an empty subtitle gives an empty subtitle, so that the standard line does not stand under a
  // title it was not written for.
  const QString subtitle =
      texts.title.isEmpty() ? pick(texts.subtitle, "lock.subtitle") : texts.subtitle;
  auto* cancel = new PosButton(PosButton::Look::outlined, posT(langCode, "common.cancel"));
  cancel->setObjectName("lock-dialog-cancel");
  auto* confirm = new PosButton(PosButton::Look::filled, pick(texts.confirm, "lock.confirm"));
  confirm->setObjectName("lock-dialog-confirm");
  confirm->setPosIcon(PosIcon::lock);
  auto* body = new LockNotice(pick(texts.body, "lock.body"), nullptr);
  auto* dialog = new PosStyledDialog(parent, PosIcon::lock, pick(texts.title, "lock.title"), body,
                                     {cancel, confirm}, {.subtitle = subtitle, .maxWidth = 520});
  dialog->setObjectName("lock-dialog");
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

}  // namespace pos
