/*
 * Watches the update controller and opens a dialog for a version that has not just been prompted.
 * Each change notification runs through updateChanged(), which records the version and defers
 * openDialog() to a later turn of the event loop. The dialog's texts are fixed when it is built,
 * while the controls placed at its bottom work on the live controller. Closing by the user passes
 * through reject(), where the controller's state decides; the host itself closes an older dialog
 * through done().
 */
#include "apps/pos/main/pos_update_prompt_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_panel.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

QString updateText(const QString& lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// A tinted box around a plain-text note.
class NoteBox : public PosTintedBox {
 public:
  NoteBox(const QString& text, QColor border, QColor fill, QColor ink, QWidget* parent)
      : PosTintedBox(border, fill, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    auto* label = new QLabel(text, this);
    // Release notes arrive as data, so tags in them are shown as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(posFont(14, QFont::Medium));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    row->addWidget(label, 1);
  }
};

// Closes only while the update may be left: Escape and the header's close button go
// through reject(), which asks the controller each time.
class UpdateDialog : public PosStyledDialog {
 public:
  UpdateDialog(QWidget* parent, PosUpdateController& update, PosIcon icon, const QString& title,
               QWidget* body, PosStyledDialogOptions options)
      : PosStyledDialog(parent, icon, title, body, {}, std::move(options)), update_(&update) {
    // The controls grow and shrink with the update's phase; the card follows them.
    connect(&update, &PosUpdateController::changed, this, [this, body] { refitCard(body); });
  }

  // With the controller gone there is no update left to hold the dialog open, so it may close.
  void reject() override {
    if (!update_ || update_->state().dismissible()) PosStyledDialog::reject();
  }

 private:
  QPointer<PosUpdateController> update_;
};

}  // namespace

// The order matters: the controls need the dialog for their "Remind later" callback, and the
// dialog needs the body, so the body goes in first and receives the controls last.
PosStyledDialog* createPosUpdateDialog(QWidget* parent, PosUpdateController& update,
                                       const QString& lang) {
  const PosUpdateState& state = update.state();
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(10);
  auto* current = new DialogPreviewAmountCard(
      updateText(lang, "Current version", "Versión actual", "当前版本"),
      state.currentVersion.isEmpty() ? updateText(lang, "Unknown", "Desconocida", "未知")
                                     : state.currentVersion,
      QColor::fromRgba(skin.primary), body);
  current->setObjectName("update-dialog-current-version");
  auto* latest =
      new DialogPreviewAmountCard(updateText(lang, "Latest version", "Última versión", "最新版本"),
                                  state.latestVersion, QColor(0x1f, 0x9d, 0x55), body);
  latest->setObjectName("update-dialog-latest-version");
  cards->addWidget(current, 1);
  cards->addWidget(latest, 1);
  column->addLayout(cards);
  // Without notes the box is left out altogether, so the column has no empty frame or extra
  // spacing.
  if (!state.notes.isEmpty()) {
    auto* notes = new NoteBox(state.notes, QColor::fromRgba(skin.border),
                              QColor::fromRgba(skin.softFill), QColor(0x18, 0x24, 0x36), body);
    notes->setObjectName("update-dialog-release-notes");
    column->addWidget(notes);
  }
  auto* notice = new NoteBox(
      updateText(lang,
                 "Finish active payment, refund, or printing tasks before installation. The "
                 "update keeps terminal, printer, and staff login data.",
                 "Finaliza pagos, reembolsos o impresión antes de instalar. Se conservan los "
                 "datos del terminal y acceso.",
                 "安装前请完成正在进行的收款、退款或打印任务。系统更新会保留终端绑定、打印机设置和"
                 "员工登录信息。"),
      QColor(0xf5, 0xb0, 0x41), QColor(0xff, 0xf4, 0xdc), QColor(0x5c, 0x3d, 0x00), body);
  notice->setObjectName("update-dialog-notice");
  column->addWidget(notice);

  const PosIcon icon = state.required ? PosIcon::securityWarning : PosIcon::systemUpdate;
  const QString title =
      state.required
          ? updateText(lang, "POS update required", "Actualización obligatoria", "需要更新收银台")
          : updateText(lang, "New version available", "Nueva versión disponible", "发现新版本");
  PosStyledDialogOptions options;
  options.subtitle = updateText(lang, "Download and install securely without opening a browser",
                                "Descarga e instala sin abrir el navegador",
                                "在收银台内安全下载并安装，无需打开浏览器");
  options.headerColor = QColor::fromRgba(skin.primary);
  options.maxWidth = 560;
  options.maxHeight = 700;
  auto* dialog = new UpdateDialog(parent, update, icon, title, body, std::move(options));
  dialog->setObjectName("update-dialog");
  // The prompt alone offers "Remind later"; once handled it closes the dialog.
  QPointer<PosStyledDialog> guard(dialog);
  POSUpdateControlsOptions controls;
  controls.showRemindLater = true;
  // Goes through reject() like Escape does, so the dismissible check applies here too. The guarded
  // pointer makes a late call harmless once the dialog is destroyed.
  controls.onRemindLater = [guard] {
    if (guard) guard->reject();
  };
  controls.langCode = lang;
  auto* area = new POSUpdateControls(&update, std::move(controls), body);
  area->setObjectName("update-dialog-controls");
  column->addWidget(area);
  return dialog;
}

// Both the controller and the child may be null; without a controller nothing is connected and no
// prompt can open.
POSUpdatePromptHost::POSUpdatePromptHost(PosUpdateController* update, QWidget* child,
                                         std::function<QString()> langCode, QWidget* parent)
    : QWidget(parent), update_(update), child_(child), langCode_(std::move(langCode)) {
  setObjectName("update-prompt-host");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_) layout->addWidget(child_);
  if (update_) {
    connect(update_, &PosUpdateController::changed, this, &POSUpdatePromptHost::updateChanged);
    // The controller may have found a version before this host existed, and no further change need
    // follow, so the present state is examined once here.
    updateChanged();
  }
}

PosStyledDialog* POSUpdatePromptHost::dialog() const { return dialog_; }
PosUpdateController* POSUpdatePromptHost::update() const { return update_; }

// Runs on every controller change, not just when a version is found. If 2.4.1 was prompted, later
// changes that still carry 2.4.1 return early, and 2.4.2 prompts again. Just the last version is
// remembered, so going from one version to another and back prompts a second time.
void POSUpdatePromptHost::updateChanged() {
  if (!update_) return;
  const PosUpdateState& state = update_->state();
  if (!state.available() || state.latestVersion.isEmpty() || state.latestVersion == lastPrompted_)
    return;
  // Recorded before the timer fires, so several changes in the same turn queue one dialog, not one
  // each.
  lastPrompted_ = state.latestVersion;
  // Never from inside the notification: after the next frame, and only while still shown.
  QPointer<POSUpdatePromptHost> self(this);
  // The timer has the host as its context, so it is dropped with the host; visibility is tested
  // when it fires, which also lets a constructor-time prompt wait until the host has been shown.
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) self->openDialog();
  });
}

void POSUpdatePromptHost::openDialog() {
  if (!update_) return;
  try {
    // The language is read at opening, so a switch made since start-up is respected; without a
    // provider the texts are English.
    const QString lang = langCode_ ? langCode_() : QStringLiteral("en");
    // done() does not consult the dismissible check in reject(), so a dialog for an older version
    // gives way even when the user could not close it. This keeps one update dialog at a time.
    if (dialog_) dialog_->done(QDialog::Rejected);
    dialog_ = createPosUpdateDialog(this, *update_, lang);
    // Closing deletes the dialog, and the guarded dialog_ then reads as null, which dialog()
    // reports as no dialog open.
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and leaves the dialog window-modal, so the try block covers building
    // and showing it, not the time it stays up.
    dialog_->open();
  } catch (...) {
    // A dialog that cannot be built leaves the home as it is; the update module shows it too.
  }
}

}  // namespace pos

#include "moc_pos_update_prompt_host.cpp"
