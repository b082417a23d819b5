/*
 * Shows the unresolved adjustments of one scope as JSON, with a repair card below for each listed
 * key hash. The dialog reads the journal in runReload(), keeps the text and the hashes, and
 * render() builds the view from them, reusing cards whose hash is still listed. A card runs its
 * calls on the actions object it gets from services_.repair, one at a time, and ties preview,
 * evidence and confirmation to that object. After a confirmed result the card calls back and the
 * dialog reads the list again. What the dialog shows depends on allowed(), asked anew at each
 * render.
 */
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_inspection_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"

namespace pos {
namespace {

// Width in pixels of the body and of the JSON text, which therefore fills it. The dialog may be 36
// wider, 556 in all.
constexpr int kInspectionWidth = 520;

// Empties the layout. Widgets in keep lose their place but stay alive, and the caller has to add
// them again; the others are deleted.
void clearColumn(QVBoxLayout* column, const QList<QWidget*>& keep = {}) {
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget(); widget && !keep.contains(widget)) {
      // Hidden at once because deleteLater() waits for the event loop. Deleting directly would not
      // do: a rebuild can start from the click of a button that is itself being removed.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands over the item, and deleting it does not delete its widget.
    delete item;
  }
}

QLabel* inspectionLabel(const QString& text, const char* name, QWidget* parent) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  return label;
}

// The digests are longer than a line: they wrap anywhere, and the view is as tall as its text.
QTextEdit* inspectionJsonView(const QString& json, QFont font, QWidget* parent) {
  auto* view = new QTextEdit(parent);
  view->setObjectName(QStringLiteral("bill-adjustment-inspection"));
  view->setReadOnly(true);
  view->setAcceptRichText(false);
  view->setPlainText(json);
  font.setPointSize(12);
  view->setFont(font);
  view->document()->setDefaultFont(font);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Wrapped at the widget's width, the text is measured at whatever width the view has just
  // then: a list read again inside the shown dialog came out far too tall.
  view->setLineWrapMode(QTextEdit::FixedPixelWidth);
  view->setLineWrapColumnOrWidth(kInspectionWidth);
  view->setFrameShape(QFrame::NoFrame);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without a margin the text has the full 520 pixels, the same width as the view.
  view->document()->setDocumentMargin(0);
  view->document()->setTextWidth(kInspectionWidth);
  // Comes after font, wrapping, margin and width, since the measured height depends on all of
  // them. The scroll bars are off, so a height taken too early would cut off text. A document 300
  // high gives a view of 302.
  view->setFixedSize(kInspectionWidth, static_cast<int>(view->document()->size().height()) + 2);
  return view;
}

}  // namespace

// --- Repair card

BillAdjustmentRepairCard::BillAdjustmentRepairCard(QString keyHash,
                                                   BillAdjustmentInspectionServices services,
                                                   std::function<void(bool)> onReconciled,
                                                   QWidget* parent)
    : QWidget(parent),
      keyHash_(std::move(keyHash)),
      services_(std::move(services)),
      onReconciled_(std::move(onReconciled)),
      column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("bill-adjustment-repair-card-") + keyHash_.left(12));
  column_->setContentsMargins(0, 8, 0, 8);
  column_->setSpacing(6);
  // Nobody is connected to contentChanged yet, so this first render does not refit the dialog; the
  // dialog connects after construction.
  render();
}

void BillAdjustmentRepairCard::addText(const QString& text, const char* name) {
  column_->addWidget(inspectionLabel(text, name, this));
}

// A null slot means that the caller connects the button itself, as the confirm buttons do to pass
// an argument. Buttons are created disabled during a call, and the render at its end creates them
// anew.
PosButton* BillAdjustmentRepairCard::addButton(const QString& text, const char* name,
                                               void (BillAdjustmentRepairCard::*slot)()) {
  auto* button = new PosButton(PosButton::Look::outlined, text, this);
  button->setObjectName(QString::fromLatin1(name));
  button->setEnabled(!busy_);
  if (slot) connect(button, &QAbstractButton::clicked, this, slot);
  column_->addWidget(button);
  return button;
}

// renderParts() returns early in several states. Emitting here makes sure the dialog hears of the
// new height in each of them.
void BillAdjustmentRepairCard::render() {
  renderParts();
  emit contentChanged();
}

// Rebuilds the card from its flags. Without actions it is hidden; after a confirmation or a repair
// it shows one closing text and no buttons. Otherwise the query part comes first, then the repair
// part, then the progress bar.
void BillAdjustmentRepairCard::renderParts() {
  clearColumn(column_);
  const auto actions = services_.repair->actions();
  setVisible(actions != nullptr);
  if (!actions) return;
  const QString& lang = services_.languageCode;
  addText(posT(lang, "bill_adjustment.repair_reference")
              .replace(QStringLiteral("{reference}"), keyHash_.left(12)),
          "bill-adjustment-repair-reference");
  // Results count just for the actions object they were obtained with. If that object has been
  // replaced or has expired, lock() gives a different or null pointer, and the card goes back to
  // offering its steps.
  if (confirmed_ && confirmedActions_.lock() == actions) {
    addText(posT(lang, stopped_ ? "bill_adjustment.unrecorded_stop_done"
                                : "bill_adjustment.reconcile_done"),
            "bill-adjustment-repair-confirmed");
    return;
  }
  if (repaired_) {
    addText(posT(lang, "bill_adjustment.repair_done"), "bill-adjustment-repair-done");
    return;
  }
  if (actions->hasRepository()) {
    addButton(posT(lang, "bill_adjustment.query_saved"), "bill-adjustment-query",
              &BillAdjustmentRepairCard::query);
    if (queryFailed_)
      addText(posT(lang, "bill_adjustment.query_failed"), "bill-adjustment-query-failed");
    if (evidence_ && evidenceActions_.lock() == actions) {
      // The evidence may come without an amount; the placeholder is then replaced by nothing.
      const QString amount = evidence_->amountMinor
                                 ? formatMoneyMinor(*evidence_->amountMinor, evidence_->currency)
                                 : QString();
      // The status becomes part of the text key: "succeeded" gives
      // "bill_adjustment.query_succeeded". A new status therefore needs a text of its own under
      // that pattern.
      const QByteArray key = "bill_adjustment.query_" + evidence_->status.toLatin1();
      addText(posT(lang, key.constData())
                  .replace(QStringLiteral("{bill}"), QString::number(evidence_->billId))
                  .replace(QStringLiteral("{amount}"), amount),
              "bill-adjustment-query-outcome");
      addText(posT(lang, "bill_adjustment.query_protected"), "bill-adjustment-query-protected");
      // The status decides what may be confirmed: these two allow a stop if the actions have a
      // context, "succeeded" allows taking over the result, and any other status shows its texts
      // without a button.
      const bool stoppable = evidence_->status == QLatin1String("not_recorded") ||
                             evidence_->status == QLatin1String("requires_action");
      if (actions->hasContext() && stoppable) {
        addText(posT(lang, "bill_adjustment.unrecorded_stop_explanation"),
                "bill-adjustment-unrecorded-stop-explanation");
        auto* stop = addButton(posT(lang, "bill_adjustment.unrecorded_stop_confirm"),
                               "bill-adjustment-unrecorded-stop-confirm", nullptr);
        connect(stop, &QAbstractButton::clicked, this, [this] { confirm(true); });
      } else if (evidence_->status == QLatin1String("succeeded")) {
        addText(posT(lang, "bill_adjustment.reconcile_explanation"),
                "bill-adjustment-reconcile-explanation");
        auto* reconcile = addButton(posT(lang, "bill_adjustment.reconcile_confirm"),
                                    "bill-adjustment-reconcile-confirm", nullptr);
        connect(reconcile, &QAbstractButton::clicked, this, [this] { confirm(false); });
      }
    }
  }
  if (repairFailed_)
    addText(posT(lang, "bill_adjustment.repair_failed"), "bill-adjustment-repair-failed");
  // Restoring takes two steps: the button to prepare is shown until a preview from the current
  // actions exists, and only then can the repair be confirmed or cancelled.
  if (!preview_ || previewActions_.lock() != actions) {
    addButton(posT(lang, "bill_adjustment.repair_prepare"), "bill-adjustment-repair-prepare",
              &BillAdjustmentRepairCard::prepare);
  } else {
    addText(
        posT(lang, "bill_adjustment.repair_preview")
            .replace(QStringLiteral("{bill}"), QString::number(preview_->command.billId()))
            .replace(QStringLiteral("{amount}"), formatMoneyMinor(preview_->command.amountMinor(),
                                                                  preview_->command.currency())),
        "bill-adjustment-repair-preview");
    addText(posT(lang, "bill_adjustment.repair_explanation"), "bill-adjustment-repair-explanation");
    addButton(posT(lang, "bill_adjustment.repair_confirm"), "bill-adjustment-repair-confirm",
              &BillAdjustmentRepairCard::restore);
    addButton(posT(lang, "common.cancel"), "bill-adjustment-repair-cancel",
              &BillAdjustmentRepairCard::cancelPreview);
  }
  if (busy_) {
    auto* progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("bill-adjustment-repair-progress"));
    progress->setRange(0, 0);
    progress->setFixedHeight(3);
    progress->setTextVisible(false);
    column_->addWidget(progress);
  }
}

// The gate for starting any call: null while another one runs on this card, when there are no
// actions, or when they are no longer current. The coroutines set busy_ before their first wait,
// so a second click finds it set.
std::shared_ptr<BillAdjustmentRepairActions> BillAdjustmentRepairCard::startable() {
  if (busy_) return nullptr;
  auto actions = services_.repair->actions();
  return actions && actions->stillCurrent() ? actions : nullptr;
}

// Asked again after each wait, because the session may have moved on meanwhile; a result that
// arrives too late is then dropped.
bool BillAdjustmentRepairCard::stillValid(
    const std::shared_ptr<BillAdjustmentRepairActions>& actions) const {
  return actions->stillCurrent();
}

void BillAdjustmentRepairCard::prepare() {
  if (auto actions = startable()) runPreview(actions);
}
void BillAdjustmentRepairCard::restore() {
  if (auto actions = startable()) runRestore(actions);
}
// Just forgets the preview; nothing is sent to the actions.
void BillAdjustmentRepairCard::cancelPreview() {
  if (busy_) return;
  preview_.reset();
  render();
}
void BillAdjustmentRepairCard::query() {
  if (auto actions = startable()) runQuery(actions);
}
// The evidence must come from the very actions the confirmation will run on. Evidence obtained
// before they were replaced is not enough, even if its button is still on screen.
void BillAdjustmentRepairCard::confirm(bool stop) {
  auto actions = startable();
  if (!actions || !evidence_ || evidenceActions_.lock() != actions) return;
  runConfirm(actions, stop);
}

// Failures only set a flag: their own texts are never shown.
QCoro::Task<> BillAdjustmentRepairCard::runPreview(
    std::shared_ptr<BillAdjustmentRepairActions> actions) {
  // The card can be deleted during the wait, so members are touched afterwards only while self is
  // set. The actions are held by a shared pointer in the coroutine's frame and outlive the card.
  QPointer<BillAdjustmentRepairCard> self(this);
  busy_ = true;
  repairFailed_ = false;
  render();
  try {
    QCoro::Task<BillAdjustmentRepairPreview> reading = actions->preview(keyHash_);
    BillAdjustmentRepairPreview preview = co_await reading;
    if (self && stillValid(actions)) {
      preview_ = preview;
      previewActions_ = actions;
    }
  } catch (...) {
    // A failure is reported only if the actions are still current; otherwise it belongs to a
    // situation that has passed.
    if (self && stillValid(actions)) repairFailed_ = true;
  }
  // busy_ is cleared even when the result was dropped, or the card would stay blocked.
  if (!self) co_return;
  busy_ = false;
  render();
}

QCoro::Task<> BillAdjustmentRepairCard::runRestore(
    std::shared_ptr<BillAdjustmentRepairActions> actions) {
  QPointer<BillAdjustmentRepairCard> self(this);
  busy_ = true;
  repairFailed_ = false;
  render();
  try {
    // The actions can have changed since the preview was drawn. Throwing inside the try block
    // sends this case down the same path as a failed restore, so the card shows its failure text.
    if (!preview_ || previewActions_.lock() != actions)
      throw PosStateError(QStringLiteral("Repair preview changed"));
    // The copy lives in the coroutine's frame and so outlasts the card, should it be deleted
    // during the wait.
    BillAdjustmentRepairPreview preview = *preview_;
    QCoro::Task<> restoring = actions->restore(preview);
    co_await restoring;
    if (self && stillValid(actions)) {
      // Tells the owner that the set of unresolved adjustments changed. Unlike a confirmation, a
      // restore does not call onReconciled_, so the card stays in place with its closing text.
      if (services_.unresolvedChanged) services_.unresolvedChanged();
      repaired_ = true;
      preview_.reset();
    }
  } catch (...) {
    if (self && stillValid(actions)) repairFailed_ = true;
  }
  if (!self) co_return;
  busy_ = false;
  render();
}

QCoro::Task<> BillAdjustmentRepairCard::runQuery(
    std::shared_ptr<BillAdjustmentRepairActions> actions) {
  QPointer<BillAdjustmentRepairCard> self(this);
  busy_ = true;
  queryFailed_ = false;
  // The old evidence goes before the new question is asked. Nothing can then be confirmed on an
  // outdated answer, neither during the wait nor after a failure.
  evidence_.reset();
  render();
  try {
    QCoro::Task<BillAdjustmentEvidencePtr> asking = actions->query(keyHash_);
    BillAdjustmentEvidencePtr evidence = co_await asking;
    if (self && stillValid(actions)) {
      evidence_ = evidence;
      evidenceActions_ = actions;
    }
  } catch (...) {
    if (self && stillValid(actions)) queryFailed_ = true;
  }
  if (!self) co_return;
  busy_ = false;
  render();
}

// Closes the adjustment on the strength of the evidence last fetched, either as a stop or by
// taking over the server's result. The flag picks the call here and the closing text in
// renderParts().
QCoro::Task<> BillAdjustmentRepairCard::runConfirm(
    std::shared_ptr<BillAdjustmentRepairActions> actions, bool stop) {
  QPointer<BillAdjustmentRepairCard> self(this);
  busy_ = true;
  queryFailed_ = false;
  render();
  bool closed = false;
  try {
    BillAdjustmentEvidencePtr evidence = evidence_;
    QCoro::Task<> confirming = stop ? actions->confirmUnrecordedStop(keyHash_, evidence)
                                    : actions->confirmServerResult(keyHash_, evidence);
    co_await confirming;
    if (self && stillValid(actions)) {
      if (services_.unresolvedChanged) services_.unresolvedChanged();
      confirmed_ = true;
      stopped_ = stop;
      confirmedActions_ = actions;
      preview_.reset();
      closed = true;
    }
  } catch (...) {
    if (self && stillValid(actions)) {
      queryFailed_ = true;
      // After a failure the evidence is no longer relied on: the confirm button disappears and the
      // cashier has to query again first.
      evidence_.reset();
    }
  }
  if (!self) co_return;
  busy_ = false;
  render();
  // Has to be the last step. The callback makes the dialog read its list again, which removes this
  // card and schedules it for deletion, so no member is used after it.
  if (closed && onReconciled_) onReconciled_(stop);
}

// --- Inspection dialog

struct BillAdjustmentInspectionDialog::Parts {
  // Created ahead of the base class constructor, which takes the body and the button as arguments.
  QWidget* body = new QWidget;
  PosButton* close = new PosButton(PosButton::Look::outlined, QString());
};

BillAdjustmentInspectionDialog::BillAdjustmentInspectionDialog(
    QWidget* parent, BillAdjustmentInspectionServices services)
    : BillAdjustmentInspectionDialog(parent, std::move(services), new Parts) {}

// The title is read from services before the move into services_, because the base class is
// initialised before the members. services.repair must be set, as allowed() uses it without a
// test.
BillAdjustmentInspectionDialog::BillAdjustmentInspectionDialog(
    QWidget* parent, BillAdjustmentInspectionServices services, Parts* parts)
    : PosStyledDialog(parent, PosIcon::warning,
                      posT(services.languageCode, "bill_adjustment.inspection_title"), parts->body,
                      {parts->close}, PosStyledDialogOptions{.maxWidth = kInspectionWidth + 36}),
      services_(std::move(services)),
      body_(parts->body),
      column_(new QVBoxLayout(parts->body)),
      dynamic_(new QWidget(parts->body)),
      dynamicColumn_(new QVBoxLayout(dynamic_)) {
  const std::unique_ptr<Parts> owned(parts);
  setObjectName(QStringLiteral("bill-adjustment-inspection-dialog"));
  // The scope and the staff number are fixed for the life of the dialog, and allowed() compares
  // the current ones with them. Without a scope the key stays empty and the dialog never shows a
  // list.
  scopeKey_ = services_.scopeKey ? services_.scopeKey().value_or(QString()) : QString();
  staffNo_ = services_.staffNo ? services_.staffNo() : QString();
  body_->setFixedWidth(kInspectionWidth);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  dynamicColumn_->setContentsMargins(0, 0, 0, 0);
  dynamicColumn_->setSpacing(10);
  column_->addWidget(
      inspectionLabel(posT(services_.languageCode, "bill_adjustment.inspection_explanation"),
                      "bill-adjustment-inspection-explanation", body_));
  column_->addSpacing(6);
  column_->addWidget(dynamic_);
  parts->close->setText(posT(services_.languageCode, "common.close"));
  parts->close->setObjectName(QStringLiteral("bill-adjustment-inspection-close"));
  connect(parts->close, &QAbstractButton::clicked, this, [this] { done(0); });
  // Recorded before the first read, so that sessionChanged() can later tell a regained permission
  // from one that was there all along.
  wasAllowed_ = allowed();
  reload();
}

BillAdjustmentInspectionDialog::~BillAdjustmentInspectionDialog() = default;

// The session must still be the one the dialog was opened in: same scope, same staff number, and
// inspection permitted. The last test is needed because an empty scope would otherwise equal an
// empty key.
bool BillAdjustmentInspectionDialog::allowed() const {
  const auto scope = services_.scopeKey ? services_.scopeKey() : std::nullopt;
  const QString staff = services_.staffNo ? services_.staffNo() : QString();
  return services_.repair->canInspect() && scope && *scope == scopeKey_ && staff == staffNo_ &&
         !scopeKey_.isEmpty();
}

QList<BillAdjustmentRepairCard*> BillAdjustmentInspectionDialog::cards() const {
  return dynamic_->findChildren<BillAdjustmentRepairCard*>(QString(), Qt::FindDirectChildrenOnly);
}

// Regaining permission reads the journal again, since the list may be out of date. Any other
// change just redraws, which also hides the list at once when permission is lost.
void BillAdjustmentInspectionDialog::sessionChanged() {
  const bool now = allowed();
  if (now && !wasAllowed_) {
    wasAllowed_ = now;
    reload();
    return;
  }
  wasAllowed_ = now;
  render();
}

// The old list is dropped before anything is read, so it is not shown while the new one loads or
// after a failed read. Without permission the journal is not asked at all.
void BillAdjustmentInspectionDialog::reload() {
  inspectionJson_.reset();
  hashes_.clear();
  failed_ = false;
  if (!allowed()) {
    render();
    return;
  }
  loading_ = true;
  render();
  runReload();
}

QCoro::Task<> BillAdjustmentInspectionDialog::runReload() {
  QPointer<BillAdjustmentInspectionDialog> self(this);
  // Each read takes the next number. If a second read starts while the first one waits, the first
  // returns with 1 against a current 2 and stops, leaving loading_ and the result to the second.
  const int generation = ++generation_;
  const QString scope = scopeKey_;
  std::optional<BillAdjustmentInspection> inspection;
  try {
    auto journal = services_.journal;
    QCoro::Task<BillAdjustmentInspection> reading = journal->inspectUnresolved(scope);
    inspection = co_await reading;
  } catch (...) {
    inspection.reset();
  }
  // self is tested first because generation_ belongs to the dialog.
  if (!self || generation != generation_) co_return;
  loading_ = false;
  // An inspection of another scope is treated like a failed read, so its records are not shown.
  if (!inspection || inspection->scopeHash != scopeKey_) {
    failed_ = true;
  } else {
    inspectionJson_ = fromUtf8String(inspection->toJson().dump(2));
    hasMore_ = inspection->hasMore;
    for (const auto& record : inspection->records) hashes_ << record.originalKeyHash;
  }
  render();
}

void BillAdjustmentInspectionDialog::refreshAfterReconciliation(bool stopped) {
  if (!allowed()) return;
  // The token ties the closing message to the session in which the confirmation was made. It is
  // stored before reload(), whose first render already shows the message.
  doneSession_ = services_.sessionToken ? services_.sessionToken() : nullptr;
  doneStopped_ = stopped;
  reload();
}

void BillAdjustmentInspectionDialog::render() {
  // Cards redrawn below emit contentChanged, which would refit the dialog in the middle of the
  // rebuild. The flag holds that back until the single refit at the end.
  rendering_ = true;
  const QString& lang = services_.languageCode;
  QList<BillAdjustmentRepairCard*> kept;
  const bool ok = allowed();
  // Cards still listed are kept because they hold state of their own, such as a preview, evidence
  // or a running call. In every other view all cards go.
  if (ok && !loading_ && !failed_ && inspectionJson_)
    for (BillAdjustmentRepairCard* card : cards())
      if (hashes_.contains(card->keyHash())) kept << card;
  clearColumn(dynamicColumn_, QList<QWidget*>(kept.begin(), kept.end()));
  for (BillAdjustmentRepairCard* card : cards())
    if (!kept.contains(card)) {
      card->hide();
      // deleteLater() leaves the card a child until the event loop runs. Taking it out of dynamic_
      // now keeps cards() from finding it in a later render.
      card->setParent(nullptr);
      card->deleteLater();
    }
  const void* session = services_.sessionToken ? services_.sessionToken() : nullptr;
  // The tokens are compared by address and not followed. Without a token the message is not shown.
  if (ok && doneSession_ && doneSession_ == session)
    dynamicColumn_->addWidget(
        inspectionLabel(posT(lang, doneStopped_ ? "bill_adjustment.unrecorded_stop_done"
                                                : "bill_adjustment.reconcile_done"),
                        "bill-adjustment-inspection-done", dynamic_));
  // Lack of permission wins over loading, so a read still under way does not keep the loading text
  // on screen after the session changed.
  if (ok && loading_) {
    dynamicColumn_->addWidget(inspectionLabel(posT(lang, "bill_adjustment.storage_loading"),
                                              "bill-adjustment-inspection-loading", dynamic_));
  } else if (!ok || failed_ || !inspectionJson_) {
    dynamicColumn_->addWidget(inspectionLabel(posT(lang, "bill_adjustment.inspection_unavailable"),
                                              "bill-adjustment-inspection-unavailable", dynamic_));
  } else {
    // The journal returned just part of the records; the hint tells that the list below is not
    // complete.
    if (hasMore_)
      dynamicColumn_->addWidget(inspectionLabel(posT(lang, "bill_adjustment.inspection_partial"),
                                                "bill-adjustment-inspection-partial", dynamic_));
    dynamicColumn_->addWidget(inspectionJsonView(*inspectionJson_, font(), dynamic_));
    QPointer<BillAdjustmentInspectionDialog> self(this);
    // The cards follow the order of the hashes. A kept card was taken out of the layout above and
    // gets its new place here.
    for (const QString& hash : hashes_) {
      BillAdjustmentRepairCard* card = nullptr;
      for (BillAdjustmentRepairCard* existing : kept)
        if (existing->keyHash() == hash) card = existing;
      if (!card) {
        // The callback holds a QPointer because the card may finish a call when the dialog is
        // already gone.
        card = new BillAdjustmentRepairCard(
            hash, services_,
            [self](bool stopped) {
              if (self) self->refreshAfterReconciliation(stopped);
            },
            dynamic_);
        connect(card, &BillAdjustmentRepairCard::contentChanged, this, [this] {
          if (!rendering_) refitCard(body_);
        });
      } else
        card->render();
      dynamicColumn_->addWidget(card);
    }
  }
  // Cleared first, so that later changes of a card refit the dialog again. The layouts are then
  // activated from the inside out, because the refit needs the new sizes now and not after the
  // next pass of the event loop.
  rendering_ = false;
  dynamicColumn_->activate();
  column_->activate();
  body_->adjustSize();
  refitCard(body_);
}

// Gives null when there is no repair service or inspection is not permitted, so callers must test
// the result. The dialog deletes itself on closing.
BillAdjustmentInspectionDialog* showBillAdjustmentInspectionDialog(
    QWidget* context, BillAdjustmentInspectionServices services) {
  if (!services.repair || !services.repair->canInspect()) return nullptr;
  auto* dialog = new BillAdjustmentInspectionDialog(context, std::move(services));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_bill_adjustment_inspection_dialog.cpp"
