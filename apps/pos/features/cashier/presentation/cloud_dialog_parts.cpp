/*
 * Builds the widgets and values that the cloud fiscal dialogs have in common and swaps the page
 * shown in their body. The new widgets belong to whoever puts them in a layout.
 */
#include "apps/pos/features/cashier/presentation/cloud_dialog_parts.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <chrono>
#include <cstring>

#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"

namespace pos {

QString cloudDialogText(std::span<const CloudDialogText> table, const QString& lang,
                        const char* key) {
  // Compares the characters, not the pointers, and takes the first match, so a repeated key
  // further down has no effect.
  for (const CloudDialogText& t : table)
    if (std::strcmp(t.key, key) == 0) {
      const QString zh = QString::fromUtf8(t.zh);
      return posAdhocTextForLang(normalizePOSLocale(lang), QString::fromUtf8(t.en),
                                 QString::fromUtf8(t.es), zh, {.zhTW = zh});
    }
  return QString::fromLatin1(key);
}

QLabel* cloudDialogLabel(const QString& text, const QString& name, bool selectable) {
  QLabel* label = posPlainLabel(text, "", nullptr);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

CashierDialogButton* cloudDialogButton(const QString& label, const QString& name, bool enabled,
                                       const QString& icon) {
  auto* button = new CashierDialogButton(CashierDialogButton::Look::outlined, label);
  button->setObjectName(name);
  button->setEnabled(enabled);
  if (!icon.isEmpty()) button->setIconName(icon);
  return button;
}

QProgressBar* cloudDialogProgress(const QString& name) {
  auto* progress = new QProgressBar;
  progress->setObjectName(name);
  // An empty range makes Qt show a moving busy bar instead of a percentage.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(6);
  return progress;
}

CheckoutFiscalPolicy cloudDialogSpanishPolicy(bool identityRequired) {
  // The values go in by position, so a change in the order of the policy's fields has to be
  // followed here. Only identityRequired differs from call to call.
  return {QStringLiteral("ES"),
          QStringLiteral("aeat_verifactu"),
          true,
          kFiscalSimplifiedInvoiceMaxMinor,
          identityRequired,
          {QStringLiteral("nif"), QStringLiteral("nie"), QStringLiteral("cif"),
           QStringLiteral("vat"), QStringLiteral("passport"), QStringLiteral("foreign_id"),
           QStringLiteral("residence_certificate"), QStringLiteral("other_document")}};
}

void cloudDialogShowPage(QWidget* body, QWidget*& page, QWidget* next) {
  // The call often comes from a button on the old page, and deleting that page at once would
  // destroy the button while its click is still being handled.
  if (page) cashierDiscardLater(page);
  // The pointer is the caller's own, passed by reference, so the next call finds this page as the
  // old one. The body must already have a layout.
  page = next;
  body->layout()->addWidget(next);
}

qint64 cloudDialogNowMillis() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Integer division drops the remainder: 1500999 microseconds give 1500 milliseconds.
  return micros / 1000;
}

}  // namespace pos
