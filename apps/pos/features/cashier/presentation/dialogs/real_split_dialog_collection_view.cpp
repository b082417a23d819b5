// The views of the phases after configuration, and the view of each phase.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"

namespace pos {
namespace {

QLabel* splitViewText(const QString& text, const char* name, QWidget* parent,
                      const char* style = nullptr) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  if (style) label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

QVBoxLayout* splitViewLayout(QWidget* view) {
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return layout;
}

// Buttons at the end of a row.
QWidget* splitActionRow(QList<QAbstractButton*> buttons, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  for (QAbstractButton* button : buttons) {
    button->setParent(row);
    layout->addWidget(button);
  }
  return row;
}

}  // namespace

QAbstractButton* RealSplitDialog::closingButton(PosButton::Look look, const QString& label,
                                                const char* name) {
  auto* button = new PosButton(look, label);
  button->setObjectName(QString::fromLatin1(name));
  QPointer<RealSplitDialog> self(this);
  connect(button, &QAbstractButton::clicked, this, [self] {
    if (self) self->closeWithoutResult();
  });
  return button;
}

QWidget* RealSplitDialog::buildView() {
  switch (state_.phase) {
    case RealSplitPhase::preparing:
      return buildPreparing();
    case RealSplitPhase::configure:
      return buildConfigure();
    case RealSplitPhase::resumeUnsplit:
      return buildUnsplitContinuation();
    case RealSplitPhase::collecting:
      return buildCollecting();
    case RealSplitPhase::paymentComplete:
      return buildPaymentComplete();
    case RealSplitPhase::done:
      return buildDone();
    case RealSplitPhase::error:
      return buildError();
    case RealSplitPhase::recovery:
      return buildRecovery();
  }
  return buildError();
}

QWidget* RealSplitDialog::buildPreparing() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-preparing"));
  QVBoxLayout* layout = splitViewLayout(view);
  if (state_.preparationAbandoned) {
    // The session or the command scope changed while a request was out: nothing more is
    // read for this opening, and the cashier leaves with Close.
    layout->addWidget(splitViewText(
        posAdhocTextForLang(
            langCode(),
            QStringLiteral("The session changed while this bill was being "
                           "prepared. Close and open the split again."),
            QStringLiteral("La sesión cambió mientras se preparaba esta cuenta. "
                           "Cierra y vuelve a abrir la división."),
            QStringLiteral("准备账单时会话已变更。请关闭后重新打开拆分。"),
            PosAdhocTexts{.zhTW = QStringLiteral("準備帳單時會話已變更。請關閉後重新開啟拆分。")}),
        "split-preparation-stopped", view));
    QAbstractButton* close =
        closingButton(PosButton::Look::filled, text("common.close"), "split-close");
    layout->addWidget(splitActionRow({close}, view));
    return view;
  }
  auto* spinner = new PosProgressIndicator(view);
  layout->addWidget(spinner, 0, Qt::AlignHCenter);
  layout->addWidget(splitViewText(state_.progressText, "split-progress", view));
  return view;
}

QWidget* RealSplitDialog::buildError() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-error-view"));
  QVBoxLayout* layout = splitViewLayout(view);
  layout->addWidget(
      splitViewText(state_.errorText, "split-error-text", view, "color:#c62828;font-weight:700;"));
  QAbstractButton* close =
      closingButton(PosButton::Look::filled, text("common.close"), "split-close");
  layout->addWidget(splitActionRow({close}, view));
  return view;
}

QWidget* RealSplitDialog::buildRecovery() {
  // Checking and retrying the saved collection come with the collection of shares; until then
  // the cashier learns that it is unconfirmed and closes.
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-recovery"));
  QVBoxLayout* layout = splitViewLayout(view);
  layout->addWidget(splitViewText(text("settlement.collection_unconfirmed"),
                                  "split-recovery-unconfirmed", view,
                                  "color:#8a4b00;font-weight:600;"));
  QAbstractButton* close =
      closingButton(PosButton::Look::outlined, text("common.close"), "split-close");
  layout->addWidget(splitActionRow({close}, view));
  return view;
}

QWidget* RealSplitDialog::buildDone() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-done"));
  QVBoxLayout* layout = splitViewLayout(view);
  layout->addWidget(
      splitViewText(text("split.done"), "split-done-text", view, "color:#2e7d32;font-weight:700;"));
  const QString money = currency();
  if (state_.usesBillFamily()) {
    for (const SplitPayerShare& share : state_.shares)
      layout->addWidget(new DialogCheckoutRow(
          share.label + QLatin1Char(' ') + share.billNo,
          formatMoneyMinor(share.amountMinor, money) + QStringLiteral(" ✓"), view));
  } else {
    QString reference = checkoutOperationalReference(state_.bill ? &*state_.bill : nullptr,
                                                     state_.order ? &*state_.order : nullptr);
    if (reference.isEmpty()) reference = QStringLiteral("—");
    layout->addWidget(new DialogCheckoutRow(text("split.bill"), reference, view));
    layout->addWidget(new DialogCheckoutRow(text("split.paid_total"),
                                            formatMoneyMinor(state_.paidMinor(), money) +
                                                QStringLiteral(" / ") +
                                                formatMoneyMinor(state_.totalMinor(), money),
                                            view));
  }
  QAbstractButton* done =
      closingButton(PosButton::Look::filled, text("common.done"), "split-done-close");
  layout->addWidget(splitActionRow({done}, view));
  return view;
}

QWidget* RealSplitDialog::buildUnsplitContinuation() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-resume-unsplit"));
  QVBoxLayout* layout = splitViewLayout(view);
  const QString money = currency();
  const qint64 paid = state_.bill ? splitBillPaidMinor(*state_.bill) : 0;
  const qint64 due = state_.bill ? state_.bill->dueMinor() : 0;
  layout->addWidget(splitViewText(
      text("split.partial_collected",
           {{"paid", formatMoneyMinor(paid, money)}, {"remaining", formatMoneyMinor(due, money)}}),
      "split-partial-collected", view, "font-weight:700;"));
  layout->addWidget(new DialogPreviewAmountCard(
      text("settlement.due_server"), formatMoneyMinor(due, money), QColor(0xFF6681F1), view));
  QPointer<RealSplitDialog> self(this);
  QAbstractButton* cancel =
      closingButton(PosButton::Look::outlined, text("split.cancel_keep_bill"), "split-cancel");
  auto* settle = new PosButton(PosButton::Look::filled, text("cashier.settlement"));
  settle->setObjectName(QStringLiteral("split-continue-settlement"));
  settle->setPosIcon(PosIcon::savings);
  connect(settle, &QAbstractButton::clicked, this, [self] {
    if (self) self->continueUnsplit();
  });
  layout->addWidget(splitActionRow({cancel, settle}, view));
  return view;
}

QWidget* RealSplitDialog::buildCollecting() {
  if (state_.currentIndex < 0 || state_.currentIndex >= state_.shares.size()) return buildDone();
  // The shares and where collection stands; taking the money of a share comes with the
  // collection work, so the cashier can only pause here for now.
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-collecting"));
  QVBoxLayout* layout = splitViewLayout(view);
  const QString money = currency();
  for (int i = 0; i < state_.shares.size(); ++i) {
    const SplitPayerShare& share = state_.shares[i];
    auto* card = new DialogSplitBillCard(
        share.label, share.paid ? QStringLiteral("✓") : share.billNo,
        formatMoneyMinor(share.amountMinor, money), i == state_.currentIndex, view);
    card->setObjectName(QStringLiteral("split-share-card-%1").arg(i));
    layout->addWidget(card);
  }
  if (!state_.errorText.isEmpty())
    layout->addWidget(splitViewText(state_.errorText, "split-error", view, "color:#c62828;"));
  auto* pause = new PosButton(PosButton::Look::outlined, text("split.pause"));
  pause->setObjectName(QStringLiteral("split-pause"));
  pause->setEnabled(!state_.paying);
  QPointer<RealSplitDialog> self(this);
  connect(pause, &QAbstractButton::clicked, this, [self] {
    if (self) self->closeWithoutResult();
  });
  if (state_.usesBillFamily() && state_.paidMinor() < 1) layout->addWidget(buildReturnToEdit());
  layout->addWidget(splitActionRow({pause}, view));
  return view;
}

QWidget* RealSplitDialog::buildPaymentComplete() {
  // Reached only once shares are collected here.
  return buildDone();
}

}  // namespace pos
