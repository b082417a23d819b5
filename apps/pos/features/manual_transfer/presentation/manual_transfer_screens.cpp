/*
 * Holds the parts that the transfer screens share: the rules for who may act, the texts, the
 * banners, the detail view, the reject dialog and the flows behind the buttons. The detail view
 * knows nothing of the flows: it calls the Actions it is given, and the screen that shows it binds
 * them. A flow asks the staff member, calls the controller, and on success resolves the notice and
 * shows a message. Since each wait may outlast the screen, the flows hold the context by QPointer
 * and check it again after every wait.
 */
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_screens.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

#include "apps/pos/features/manual_transfer/application/manual_transfer_controller.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_proof.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

// A missing shift reads as neither open nor loading, so the staff member may not act and the
// button of the shift banner stays enabled.
bool ManualTransferScreens::shiftOpen() const { return shift && shift->state().isOpen(); }
bool ManualTransferScreens::shiftLoading() const { return shift && shift->state().loading; }
// The permission is a callback, asked anew at each call. It is tested for being set first, because
// calling an empty std::function throws.
bool ManualTransferScreens::mayAct() const {
  return hasPaymentCreate && hasPaymentCreate() && shiftOpen();
}
// The counterpart of mayAct(): with the permission exactly one of the two is true, without it both
// are false. Staff who could not act anyway are thus not asked to open a shift.
bool ManualTransferScreens::showShiftBanner() const {
  return hasPaymentCreate && hasPaymentCreate() && !shiftOpen();
}

namespace manual_transfer_text {

QString dialogTitle(QStringView lang) {
  return posAdhocTextForLang(lang, QStringLiteral("Review transfer payment"),
                             QStringLiteral("Revisar pago por transferencia"),
                             QStringLiteral("查看并审核转账付款"));
}
QString shiftBanner(QStringView lang) {
  return posAdhocTextForLang(
      lang,
      QStringLiteral("You can view the transfer and proof now. Open a shift before confirming or "
                     "rejecting it."),
      QStringLiteral("Puedes ver la transferencia y el comprobante. Abre un turno antes de "
                     "confirmar o rechazar."),
      QStringLiteral("可以查看转账详情和凭证；确认到账或驳回前，请先开班。"));
}
QString shiftButton(QStringView lang) {
  return posAdhocTextForLang(lang, QStringLiteral("Open shift"), QStringLiteral("Abrir turno"),
                             QStringLiteral("去开班"));
}
// The one text here that passes its own Traditional Chinese wording; the others give English,
// Spanish and Simplified Chinese.
QString disabledBanner(QStringView lang) {
  return posAdhocTextForLang(
      lang,
      QStringLiteral("Bank transfer is disabled. Only existing payment proofs can be reviewed."),
      QStringLiteral("La transferencia bancaria está desactivada. Solo se pueden revisar "
                     "justificantes pendientes."),
      QStringLiteral("银行转账已停用，仅可处理现有待审核凭证。"),
      {.zhTW = QStringLiteral("銀行轉帳已停用，僅可處理現有待審核憑證。")});
}
QString alreadyPaidButton(QStringView lang) {
  return posAdhocTextForLang(lang, QStringLiteral("Verify and link recorded payment"),
                             QStringLiteral("Verificar y vincular pago"),
                             QStringLiteral("核对并关联原付款"));
}
QString alreadyPaidNote(QStringView lang) {
  return posAdhocTextForLang(
      lang,
      QStringLiteral("The meal is already paid. Do not confirm another payment. Check the "
                     "transfer proof and bank statement before resolving this pending request. "
                     "Refer any duplicate transfer to the manager for a refund review."),
      QStringLiteral("La cuenta ya está pagada. No confirmes otro cobro. Revisa el justificante y "
                     "el extracto bancario antes de resolver esta solicitud. Si hay un pago "
                     "duplicado, consulta al responsable para revisar el reembolso."),
      QStringLiteral("餐费已结清，请勿再次确认收款。核对转账凭据和银行到账记录后，处理这笔尚未结"
                     "束的申请；如有重复到账，请联系负责人核实退款。"));
}
// Stands in for the usual question when the order is already paid. Only the wording differs:
// manualTransferConfirmFlow makes the same controller call in both cases.
QString alreadyPaidConfirm(QStringView lang) {
  return posAdhocTextForLang(
      lang,
      QStringLiteral("Verify that this transfer is the payment already recorded. This links the "
                     "existing payment and does not collect again. Escalate duplicate transfers "
                     "for refund review."),
      QStringLiteral("Verifica que esta transferencia corresponde al pago ya registrado. Solo se "
                     "vinculará el pago existente, sin cobrar de nuevo. Consulta al responsable "
                     "si hubo dos ingresos."),
      QStringLiteral("请核对这笔转账已登记到账。本操作仅关联已有付款，不再收款；如实际发生两次到"
                     "账，请先联系负责人核实退款。"));
}
QString retry(QStringView lang) {
  return posAdhocTextForLang(lang, QStringLiteral("Try again"), QStringLiteral("Reintentar"),
                             QStringLiteral("重新加载"));
}

}  // namespace manual_transfer_text

namespace {

// The colour carries its alpha in the top byte, and fromRgba keeps it: 0xFF1F2933 is opaque, while
// 0x1F2933 would be invisible. The label has no parent until the caller puts it in a layout.
QLabel* wrappedLabel(const QString& text, const char* name, const QFont& font, QRgb colour) {
  QLabel* label = posPlainLabel(text, name, nullptr);
  label->setWordWrap(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
  label->setPalette(palette);
  return label;
}

// A box drawn in its colour at a light tint.
class TintedBox : public QWidget {
 public:
  TintedBox(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour_;
    fill.setAlphaF(0.10);
    QColor edge = colour_;
    edge.setAlphaF(0.35);
    p.setPen(edge);
    p.setBrush(fill);
    // A one pixel pen is centred on the path, so the rectangle is drawn in by half a pixel on each
    // side; otherwise the outer half of the line would be cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  QColor colour_;
};

class IconBox : public QWidget {
 public:
  IconBox(PosIcon icon, QColor colour, int size, QWidget* parent = nullptr)
      : QWidget(parent), icon_(icon), colour_(colour) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPosIcon(p, icon_, QRectF(rect()), colour_);
  }

 private:
  PosIcon icon_;
  QColor colour_;
};

// The error case leaves the switch and takes the red at the end, which is also the answer for a
// value outside the enum.
QColor bannerColour(ManualTransferBannerKind kind) {
  switch (kind) {
    case ManualTransferBannerKind::info:
      return QColor(0x39, 0x78, 0xD4);
    case ManualTransferBannerKind::warning:
      return QColor(0xE5, 0x9B, 0x12);
    case ManualTransferBannerKind::error:
      break;
  }
  return QColor(0xC6, 0x3F, 0x3F);
}

// Text and button side by side from 560 wide, stacked below.
class BannerBody : public QWidget {
 public:
  // The button may be null; the text then has the full width and resizeEvent() has nothing to
  // arrange. Adding both to the layout makes them children of this widget.
  BannerBody(QLabel* text, QWidget* button, QWidget* parent)
      : QWidget(parent), text_(text), button_(button) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    layout_->addWidget(text_, 1);
    if (button_) layout_->addWidget(button_, 0, Qt::AlignVCenter);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (!button_) return;
    // This is the body's own width, not the banner's. The banner adds 12 + 12 of margins, an icon
    // of 20 and a gap of 10, so a banner 614 wide is the first with text and button side by side;
    // at 613 the body has 559 and stacks them.
    const auto direction = width() >= 560 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (layout_->direction() != direction) layout_->setDirection(direction);
  }

 private:
  QLabel* text_;
  QWidget* button_;
  QBoxLayout* layout_;
};

}  // namespace

// Builds a banner without a parent; the caller hands it over by adding it to a layout. An empty
// button text means no button, and the callback is then ignored.
QWidget* manualTransferBanner(ManualTransferBannerKind kind, const QString& text,
                              const char* objectName, const QString& buttonText,
                              std::function<void()> onButton, bool buttonEnabled) {
  const QColor colour = bannerColour(kind);
  auto* box = new TintedBox(colour);
  box->setObjectName(QLatin1String(objectName));
  // Maximum makes the size hint the upper limit for the height, so a tall column does not stretch
  // the banner.
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(10);
  layout->addWidget(
      new IconBox(kind == ManualTransferBannerKind::info ? PosIcon::checkCircle : PosIcon::warning,
                  colour, 20),
      0, Qt::AlignTop);
  QLabel* label =
      wrappedLabel(text, "transfer-banner-text", posFont(13),
                   kind == ManualTransferBannerKind::error ? colour.rgba() : 0xFF1F2933);
  PosButton* button = nullptr;
  if (!buttonText.isEmpty()) {
    button = new PosButton(PosButton::Look::outlined, buttonText);
    button->setObjectName("transfer-banner-button");
    button->setEnabled(buttonEnabled);
    // An empty callback is not connected, as calling it on a click would throw. The button is the
    // connection's context, so the callback goes when the button goes.
    if (onButton) QObject::connect(button, &QAbstractButton::clicked, button, onButton);
  }
  layout->addWidget(new BannerBody(label, button, box), 1);
  return box;
}

// The button is disabled while the shift loads, so no opening starts from a state that is not
// known yet.
QWidget* manualTransferShiftBanner(const QString& lang, bool shiftLoading,
                                   std::function<void()> openShift) {
  return manualTransferBanner(ManualTransferBannerKind::info,
                              manual_transfer_text::shiftBanner(lang), "transfer-shift-banner",
                              manual_transfer_text::shiftButton(lang), std::move(openShift),
                              !shiftLoading);
}

// Empties a layout that holds widgets directly; it does not reach into nested layouts. takeAt()
// hands over the item, and deleting that item leaves its widget alive, which is why the widget is
// dealt with separately.
void clearManualTransferLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Gone from the screen now, deleted on the next turn (it may be running a slot).
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

ManualTransferDetailView::ManualTransferDetailView(ManualTransferScreens screens, QWidget* parent)
    : QWidget(parent), screens_(std::move(screens)) {
  setObjectName("transfer-detail");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
}

// Looks through the live children rather than the thumbnails_ map, so a dropped thumbnail still
// counts until its delayed deletion has run.
QList<ManualTransferProofThumbnail*> ManualTransferDetailView::thumbnails() const {
  return findChildren<ManualTransferProofThumbnail*>();
}

// Rebuilds the detail from scratch for the given request, or shows a prompt when there is none.
// Only the thumbnails survive, and the order matters for that: they are taken out of the old body
// before it is deleted, then placed in the new grid. Having parameters, this is a separate method
// from QWidget::show(), which body_->show() calls.
void ManualTransferDetailView::show(const std::optional<ManualTransferRequest>& request, bool busy,
                                    Actions actions) {
  const QString lang = screens_.lang();
  // Keep the thumbnails of this request's proofs: their downloads run once.
  QHash<QString, QPointer<ManualTransferProofThumbnail>> kept;
  if (request) {
    for (const auto& proof : request->proofs) {
      // The request is part of the key, so proof 3 of request 12 ("12-3") is not taken for proof 3
      // of request 13. The grid below must build its key in the same way, or it finds nothing to
      // reuse.
      const QString key = QStringLiteral("%1-%2").arg(request->id).arg(proof.id);
      if (auto found = thumbnails_.value(key)) {
        // Cuts the tie to the old body, whose deletion would otherwise take the thumbnail with it.
        // The grid gives it a new parent further down.
        found->setParent(nullptr);
        kept.insert(key, found);
      }
    }
  }
  // What is left belongs to another request or to a proof no longer listed. The null check covers
  // thumbnails already deleted elsewhere.
  for (auto& thumbnail : thumbnails_)
    if (thumbnail && !kept.contains(thumbnail->key())) thumbnail->deleteLater();
  thumbnails_ = kept;
  // The old body leaves the screen and the new one, built whole, takes its place in the same
  // turn: a widget added to a shown layout would only show on the next turn, leaving the detail
  // empty (and its actions out of reach) in between.
  if (body_) {
    body_->hide();
    // Delayed, because this call may come from a click on a button inside the old body.
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  layout_->addWidget(body_);
  // Runs on both ways out, the early return with the prompt and the end of the method, so the body
  // appears only once it is filled.
  const auto showBody = qScopeGuard([this] { body_->show(); });
  auto* outer = new QVBoxLayout(body_);
  outer->setContentsMargins(0, 0, 0, 0);
  if (!request) {
    auto* prompt = wrappedLabel(posT(lang, "manual_transfer.select_one"), "transfer-select-one",
                                posFont(14), 0xFF6B7280);
    prompt->setAlignment(Qt::AlignCenter);
    outer->addWidget(prompt, 1);
    return;
  }
  auto* scroll = new QScrollArea(body_);
  scroll->setObjectName("transfer-detail-scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The panel's white shows through.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                     "{ background: transparent; }"));
  outer->addWidget(scroll, 1);
  auto* column = new QWidget;
  column->setObjectName("transfer-detail-column");
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(14, 12, 14, 14);
  v->setSpacing(10);
  scroll->setWidget(column);

  v->addWidget(manualTransferBanner(ManualTransferBannerKind::warning,
                                    posT(lang, "manual_transfer.evidence_warning"),
                                    "transfer-evidence-warning"));
  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(10);
  rows->setVerticalSpacing(6);
  rows->setColumnMinimumWidth(0, 122);
  rows->setColumnStretch(1, 1);
  int row = 0;
  // Adds one label and value line. The captured row moves on only when a line is really added, so
  // the optional fields left out below make no gaps. Values can be selected with the mouse, for
  // copying a reference or an account number.
  auto addRow = [&](const QString& label, const QString& value, bool emphasised = false) {
    QLabel* name = wrappedLabel(label, "transfer-detail-label", posFont(13), 0xFF6B7280);
    name->setFixedWidth(122);
    QLabel* text = wrappedLabel(
        value, "transfer-detail-value",
        emphasised ? posFont(18, QFont::Bold) : posFont(13, QFont::DemiBold), 0xFF1F2933);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(name, row, 0, Qt::AlignTop);
    rows->addWidget(text, row, 1);
    ++row;
  };
  // Without a callback the default preferences format the time.
  const PosDateTimePreferences time =
      screens_.dateTime ? screens_.dateTime() : PosDateTimePreferences{};
  // Status, amount, reference and order are shown even when their value is empty; the fields after
  // them appear only when there is something to show.
  addRow(posT(lang, "manual_transfer.status"),
         posT(lang, manualTransferStatusKey(request->status)));
  addRow(posT(lang, "manual_transfer.amount"),
         formatMoneyMinor(request->amountMinor, request->currency), true);
  addRow(posT(lang, "manual_transfer.reference"), request->transferReference);
  addRow(posT(lang, "manual_transfer.order"), request->orderNo);
  if (!request->tableName.isEmpty())
    addRow(posT(lang, "manual_transfer.table"), request->tableName);
  if (!request->bankName.isEmpty()) addRow(posT(lang, "manual_transfer.bank"), request->bankName);
  if (!request->accountHolder.isEmpty())
    addRow(posT(lang, "manual_transfer.account_holder"), request->accountHolder);
  if (!request->accountNumber.isEmpty())
    addRow(posT(lang, "manual_transfer.account_number"), request->accountNumber);
  if (!request->iban.isEmpty()) addRow(QStringLiteral("IBAN"), request->iban);
  if (!request->swiftBic.isEmpty()) addRow(QStringLiteral("SWIFT / BIC"), request->swiftBic);
  if (request->submittedAt)
    addRow(posT(lang, "manual_transfer.submitted_at"),
           PosTimeFormatter::fullDateTime(request->submittedAt, time));
  if (!request->rejectionReason.isEmpty())
    addRow(posT(lang, "manual_transfer.reject_reason"), request->rejectionReason);
  v->addLayout(rows);

  v->addWidget(wrappedLabel(posT(lang, "manual_transfer.proofs"), "transfer-proofs-heading",
                            posFont(14, QFont::Bold), 0xFF1F2933));
  if (request->proofs.isEmpty()) {
    v->addWidget(wrappedLabel(posT(lang, "manual_transfer.no_proof"), "transfer-no-proof",
                              posFont(13), 0xFF6B7280));
  } else {
    auto* proofs = new QWidget;
    proofs->setObjectName("transfer-proofs");
    auto* grid = new QGridLayout(proofs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    // Wraps by the width the detail has now; a narrow detail gets fewer per row.
    const int perRow =
        std::max(1, (std::max(width(), 300) - 28 + 8) / (ManualTransferProofThumbnail::kWidth + 8));
    int index = 0;
    for (const auto& proof : request->proofs) {
      const QString key = QStringLiteral("%1-%2").arg(request->id).arg(proof.id);
      ManualTransferProofThumbnail* thumbnail = thumbnails_.value(key);
      // A proof seen for the first time, or one whose thumbnail has been deleted since.
      if (!thumbnail) {
        // The loader may run after this call has returned, so it takes the ids by value and the
        // controller as a QPointer, and neither the view nor the request.
        QPointer<ManualTransferController> controller = screens_.controller;
        const qint64 requestId = request->id;
        const qint64 proofId = proof.id;
        thumbnail = new ManualTransferProofThumbnail(
            key, [controller, requestId, proofId]() -> QCoro::Task<QByteArray> {
              // With the controller gone the task yields no bytes, which the thumbnail shows as a
              // broken image. The inner lambda is the coroutine and captures nothing, so it does
              // not matter that the lambda object is gone before the task is read.
              if (!controller) return []() -> QCoro::Task<QByteArray> { co_return QByteArray(); }();
              return controller->loadProof(requestId, proofId);
            });
        thumbnails_.insert(key, thumbnail);
      }
      // Fills the grid row by row: with 5 per row, index 7 goes to row 1, column 2.
      grid->addWidget(thumbnail, index / perRow, index % perRow, Qt::AlignLeft | Qt::AlignTop);
      ++index;
    }
    // The empty column after the last thumbnail takes the spare width, which keeps the thumbnails
    // together on the left.
    grid->setColumnStretch(perRow, 1);
    v->addWidget(proofs);
  }
  // Depends on the request alone, so staff without the right to act see the note too, though no
  // buttons.
  if (request->orderAlreadyPaid() && request->canResolve()) {
    v->addWidget(manualTransferBanner(ManualTransferBannerKind::warning,
                                      manual_transfer_text::alreadyPaidNote(lang),
                                      "transfer-already-paid"));
  }
  // Needs a request that can still be resolved and at least one action. A screen that passes empty
  // Actions therefore shows the same detail for reading only.
  if (request->canResolve() && (actions.confirm || actions.reject)) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* reject = new PosButton(PosButton::Look::outlined, posT(lang, "manual_transfer.reject"));
    reject->setObjectName("transfer-reject");
    reject->setPosIcon(PosIcon::close);
    reject->setEnabled(!busy && bool(actions.reject));
    if (actions.reject) connect(reject, &QAbstractButton::clicked, reject, actions.reject);
    buttons->addWidget(reject, 1);
    // While busy the progress stands where the confirm button was and reject is disabled, so
    // neither action can be started again from this view.
    if (busy) {
      auto* progress = new PosProgressIndicator;
      progress->setObjectName("transfer-confirm-progress");
      buttons->addWidget(progress, 1, Qt::AlignCenter);
    } else {
      auto* confirm = new PosButton(PosButton::Look::filled,
                                    request->orderAlreadyPaid()
                                        ? manual_transfer_text::alreadyPaidButton(lang)
                                        : posT(lang, "manual_transfer.confirm_received"));
      confirm->setObjectName("transfer-confirm");
      confirm->setPosIcon(PosIcon::verified);
      // Confirming has a condition of its own besides canResolve(), so this button can be disabled
      // while reject is enabled.
      confirm->setEnabled(request->canConfirm() && bool(actions.confirm));
      if (actions.confirm) connect(confirm, &QAbstractButton::clicked, confirm, actions.confirm);
      buttons->addWidget(confirm, 1);
    }
    v->addLayout(buttons);
  }
  v->addStretch(1);
}

// Asks for the reason of a rejection. Cancel closes the dialog without touching result_, so the
// flow can tell a cancel from a submitted reason.
ManualTransferRejectDialog::ManualTransferRejectDialog(QWidget* parent, const QString& lang)
    : PosModalSurface(parent) {
  setObjectName("transfer-reject-dialog");
  // Owned by the dialog as its parent, and read again by submit().
  reason_ = new PosTextEditingController(QString(), this);
  auto* title = wrappedLabel(posT(lang, "manual_transfer.reject_title"), "transfer-reject-title",
                             posFont(18, QFont::Bold), 0xFF1F2933);
  contentLayout()->addWidget(title);
  PosVirtualInputFieldOptions field;
  field.keyboardType = PosVirtualKeyboardType::text;
  field.decoration.labelText = posT(lang, "manual_transfer.reject_reason");
  field.decoration.hintText = posT(lang, "manual_transfer.reject_hint");
  field.autofocus = true;
  field.maxLength = 200;
  field.maxLines = 1;
  auto* input = new PosVirtualInputField(reason_, field);
  input->setObjectName("transfer-reject-reason");
  contentLayout()->addWidget(input);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new PosButton(PosButton::Look::outlined, posT(lang, "common.cancel"));
  cancel->setObjectName("transfer-reject-cancel");
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* submit = new PosButton(PosButton::Look::quickChoice, posT(lang, "manual_transfer.reject"));
  submit->setObjectName("transfer-reject-submit");
  connect(submit, &QAbstractButton::clicked, this, &ManualTransferRejectDialog::submit);
  buttons->addWidget(submit);
  contentLayout()->addLayout(buttons);
}

// A reason with nothing left after trimming is not accepted: the dialog stays open and result_
// stays unset. The result is stored before accept(), because the waiting flow reads it once the
// dialog has finished.
void ManualTransferRejectDialog::submit() {
  const QString reason = posTrim(reason_->text());
  if (reason.isEmpty()) return;
  result_ = reason;
  accept();
}

// At most 508 wide whatever the window; the other limits keep their defaults.
PosModalSurface::CardLimits ManualTransferRejectDialog::cardLimits(const QSize&) const {
  CardLimits limits;
  limits.maxWidth = 460 + 48;
  return limits;
}

// Asks for confirmation, then lets the controller confirm. The arguments are taken by value, as a
// coroutine must not depend on references to things that may change during its waits. True means
// that the controller confirmed and the context is still there.
QCoro::Task<bool> manualTransferConfirmFlow(QPointer<QWidget> context,
                                            ManualTransferScreens screens,
                                            ManualTransferRequest request) {
  if (!context || !screens.controller) co_return false;
  const QString lang = screens.lang();
  PosConfirmDialogOptions options;
  options.title = posT(lang, "manual_transfer.confirm_title");
  options.icon = PosIcon::verified;
  options.message = request.orderAlreadyPaid()
                        ? manual_transfer_text::alreadyPaidConfirm(lang)
                        : posT(lang, "manual_transfer.confirm_body",
                               {{"amount", formatMoneyMinor(request.amountMinor, request.currency)},
                                {"reference", request.transferReference}});
  options.confirmLabel = posT(lang, "manual_transfer.confirm_received");
  options.cancelLabel = posT(lang, "common.cancel");
  bool answer = false;
  try {
    auto asking = showPosConfirmDialog(context.data(), std::move(options));
    answer = co_await asking;
  } catch (...) {
    // A question that fails counts as a no, so nothing is confirmed without a clear answer.
    answer = false;
  }
  // Both pointers are checked again, since the screen or the controller may have gone while the
  // question was open.
  if (!answer || !context || !screens.controller) co_return false;
  bool confirmed = false;
  try {
    auto confirming = screens.controller->confirm(request.id);
    confirmed = co_await confirming;
  } catch (...) {
    confirmed = false;
  }
  // Also false when the context went away during the call, even if the controller did confirm. A
  // false result therefore does not prove that the transfer is still open.
  if (!confirmed || !context) co_return false;
  // Both callbacks are optional, and they run only after success, so the notice of a failed
  // confirmation stays.
  if (screens.resolveNotice) screens.resolveNotice(request.id);
  if (screens.showMessage) screens.showMessage(posT(lang, "manual_transfer.confirmed"));
  co_return true;
}

// The same course as the confirm flow, with the reason dialog in place of the question. True again
// needs both the controller's success and a living context.
QCoro::Task<bool> manualTransferRejectFlow(QPointer<QWidget> context, ManualTransferScreens screens,
                                           ManualTransferRequest request) {
  if (!context || !screens.controller) co_return false;
  const QString lang = screens.lang();
  // The context is the dialog's parent and may delete it during the wait, hence the QPointer.
  QPointer<ManualTransferRejectDialog> dialog = new ManualTransferRejectDialog(context, lang);
  dialog->open();
  auto finishing = posDialogFinished(dialog.data());
  co_await finishing;
  // Empty after a cancel and also when the dialog is gone; in both cases the controller is not
  // called. The reason is copied out before the dialog is handed to deleteLater.
  std::optional<QString> reason = dialog ? dialog->result() : std::nullopt;
  if (dialog) dialog->deleteLater();
  if (!reason || !context || !screens.controller) co_return false;
  bool rejected = false;
  try {
    auto rejecting = screens.controller->reject(request.id, *reason);
    rejected = co_await rejecting;
  } catch (...) {
    rejected = false;
  }
  if (!rejected || !context) co_return false;
  if (screens.resolveNotice) screens.resolveNotice(request.id);
  if (screens.showMessage) screens.showMessage(posT(lang, "manual_transfer.rejected"));
  co_return true;
}

// Completes without telling how it went: a cancel, an error and an opened shift look the same to
// the caller, which has to read the shift's state afterwards, as the review dialog does with
// shiftOpen().
QCoro::Task<> manualTransferOpenShift(QPointer<PosShellShift> shift, QPointer<QWidget> context) {
  if (!shift || !context) co_return;
  try {
    auto opening = shift->showOpenShiftDialog(context.data());
    co_await opening;
  } catch (...) {
  }
}

}  // namespace pos

#include "moc_manual_transfer_screens.cpp"
