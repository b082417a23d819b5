/*
 * Shows a centred message and a retry button whose action the owner supplies and may replace. A
 * click runs whichever callback is stored at that moment, and the texts are rewritten in place
 * when the widget's locale changes.
 */
#include "apps/pos/features/auth/presentation/pos_identity_recovery_page.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"

namespace pos {

POSIdentityRecoveryPage::POSIdentityRecoveryPage(std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
  setObjectName("pos-identity-recovery-page");
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  auto* column = new QWidget(this);
  column->setMaximumWidth(480);
  auto* layout = new QVBoxLayout(column);
  auto* icon = new QLabel(QStringLiteral("\U0001F512"), column);
  icon->setObjectName("pos-identity-recovery-icon");
  QFont iconFont = icon->font();
  iconFont.setPixelSize(40);
  icon->setFont(iconFont);
  icon->setAlignment(Qt::AlignCenter);
  message_ = new QLabel(column);
  message_->setObjectName("pos-identity-recovery-message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  button_ = new QPushButton(column);
  button_->setObjectName("pos-identity-recovery-retry");
  layout->addWidget(icon);
  layout->addWidget(message_);
  layout->addWidget(button_, 0, Qt::AlignCenter);
  outer->addStretch();
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch();
  connect(button_, &QPushButton::clicked, this, [this] {
    if (retry_) {
      // Runs a copy, because the callback may call setRetry or delete the page, which would
      // otherwise destroy the function while it is still executing.
      auto retry = retry_;
      retry();
    }
  });
  // Needs button_ to exist already, since it also sets the button's enabled state.
  setRetry(std::move(retry));
  applyTexts();
}

// An empty function disables the button; a later non-empty one enables it again without
// reconnecting the click handler.
void POSIdentityRecoveryPage::setRetry(std::function<void()> retry) {
  retry_ = std::move(retry);
  button_->setEnabled(bool(retry_));
}

void POSIdentityRecoveryPage::changeEvent(QEvent* event) {
  // Qt also sends this event when a locale set on a parent propagates down to the page.
  if (event->type() == QEvent::LocaleChange) applyTexts();
  QWidget::changeEvent(event);
}

// Only the part before the first hyphen picks the language, so "es-MX" becomes "es" and gets the
// Spanish texts. A language other than Chinese or Spanish falls through to English.
void POSIdentityRecoveryPage::applyTexts() {
  // Every Chinese locale reads the simplified script here.
  const QString lang = posLangCodeOf(this).section(u'-', 0, 0);
  if (lang == u"zh") {
    message_->setText(
        QStringLiteral(u"无法读取本机登录资料。资料已保留，请解锁设备后重试。如仍失败，请联系管理员"
                       u"；不要清除应用数据或重新配对。"));
    button_->setText(QStringLiteral(u"重试读取"));
  } else if (lang == u"es") {
    message_->setText(QStringLiteral(
        u"No se pudo leer el acceso guardado. Se han conservado los datos. Desbloquea el "
        u"dispositivo y reintenta. Si persiste, contacta con el administrador; no borres los "
        u"datos ni vuelvas a vincularlo."));
    button_->setText(QStringLiteral(u"Reintentar lectura"));
  } else {
    message_->setText(QStringLiteral(
        "Saved sign-in details could not be read. They have been preserved. Unlock the device "
        "and retry. If this continues, contact your administrator; do not clear app data or "
        "pair again."));
    button_->setText(QStringLiteral("Retry reading"));
  }
}

}  // namespace pos

#include "moc_pos_identity_recovery_page.cpp"
