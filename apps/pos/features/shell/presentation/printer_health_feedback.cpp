/*
 * Shows printer connection trouble in two ways: a dialog whose body redraws with the health state,
 * and a snack bar for a new run of failures. Both hang on the controller's changed signal and read
 * a fresh state from it. In the dialog, the body rebuilds its cards, whose buttons start
 * coroutines for a new check or a test page. For snack bars, posAttachPrinterHealthNotices keeps
 * the previous state and passes it to update, which compares failure episodes and queues a notice.
 * The notice callbacks share a disposed flag and a notice list through shared pointers, so they
 * can still run after the object that made them has gone.
 */
#include "apps/pos/features/shell/presentation/printer_health_feedback.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/shell/presentation/printer_health_indicator.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Takes the wordings in the order English, Spanish, simplified and traditional Chinese, as UTF-8
// literals. All four are converted on each call before posAdhocTextForLang picks one.
QString text4(QStringView lang, const char* en, const char* es, const char* zh, const char* tw) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh), {.zhTW = QString::fromUtf8(tw)});
}

// A missing or invalid time gives a dash, so the caller can insert the result into a sentence
// without testing it.
QString localStamp(const std::optional<QDateTime>& at) {
  if (!at || !at->isValid()) return QString::fromUtf8("—");
  return at->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QLabel* plainText(const QString& text, int size, int weight, const char* colour, QWidget* parent) {
  return posPlainLabel(text, posFont(size, weight), QColor(QLatin1String(colour)), parent);
}

// The parameters are taken by value because the coroutine outlives the click that starts it:
// copies stay in its frame while the print is awaited, where references would dangle. Success and
// failure both end as a text in outcome, so no exception leaves the coroutine.
QCoro::Task<> printTest(QPointer<POSPrinterHealthController> health, QString profileId,
                        QString terminal, QPointer<QWidget> dialog,
                        std::function<void(QString)> show, QString lang) {
  QString outcome;
  try {
    if (!health)
      throw PosStateError(QStringLiteral("Printer configuration is no longer available."));
    auto printing = health->printTestPage(profileId, terminal);
    co_await printing;
    outcome = text4(lang, "Test page sent.", "Página de prueba enviada.", "测试页已发送。",
                    "測試頁已送出。");
  } catch (const std::exception& error) {
    outcome = QString::fromUtf8(error.what());
  } catch (...) {
    outcome = QStringLiteral("Print failed");
  }
  // The dialog may have been closed during the wait; the result is then dropped, though the print
  // itself was not cancelled.
  if (dialog && show) show(outcome);
}

// Reports nothing itself: the outcome reaches the dialog through the controller's changed signal,
// which makes HealthBody render again.
QCoro::Task<> recheck(QPointer<POSPrinterHealthController> health) {
  try {
    if (health) co_await health->refresh();
  } catch (...) {
    // Settings that cannot be read stay in the next reading.
  }
}

// The dialog's body, following the health state.
class HealthBody : public QWidget {
 public:
  // The first render runs here, before anyone can have set onTitle, so whoever builds the dialog
  // must supply the first title itself.
  HealthBody(PosPrinterHealthDialogOptions options, QWidget* parent)
      : QWidget(parent), options_(std::move(options)), column_(new QVBoxLayout(this)) {
    setObjectName("printer-health-body");
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    if (options_.health)
      connect(options_.health, &POSPrinterHealthController::changed, this, &HealthBody::render);
    render();
  }
  // Receives the new title on each later render. It may stay empty.
  std::function<void(const QString&)> onTitle;

  // Throws the old content away and builds it anew from one copy of the state, so title and cards
  // agree. With no unreachable printer it shows the empty status, otherwise one card for each
  // unreachable entry.
  void render() {
    const POSPrinterHealthState state =
        options_.health ? options_.health->state() : POSPrinterHealthState();
    const QString lang = options_.langCode;
    if (onTitle) onTitle(posPrinterHealthDialogTitle(lang, state));
    if (content_) {
      content_->hide();
      content_->setParent(nullptr);
      // Deletion is deferred because a render can be set off from a button inside this very
      // content, for instance when a retry changes the state at once. Deleting the button during
      // its own click would crash. Hiding and unparenting first takes the old content out of the
      // layout straight away.
      content_->deleteLater();
    }
    const QList<POSPrinterHealthEntry> out = state.unreachable();
    if (out.isEmpty()) {
      content_ = new POSPrinterHealthEmptyStatus(state, lang, this);
    } else {
      // content_ must be set before the loop, since card() uses it as the parent of each box.
      content_ = new QWidget(this);
      auto* list = new QVBoxLayout(content_);
      list->setContentsMargins(0, 0, 0, 0);
      list->setSpacing(10);
      for (const POSPrinterHealthEntry& entry : out) list->addWidget(card(entry, state, lang));
    }
    column_->addWidget(content_);
    // A widget added to a parent that is already on screen starts hidden, so later renders need
    // this call.
    content_->show();
    updateGeometry();
  }

 private:
  // Builds the box for one unreachable printer. The entry belongs to a list local to render(), so
  // the click handlers copy what they need from it.
  QWidget* card(const POSPrinterHealthEntry& entry, const POSPrinterHealthState& state,
                const QString& lang) {
    auto* box = new QWidget(content_);
    box->setObjectName("printer-health-card-" + entry.profile.id);
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this box by its object name, so the border and background do not spread
    // to the labels and buttons inside it.
    box->setStyleSheet(QStringLiteral("QWidget#%1{background:#FFF4E5;border:1px solid #F5C27A;"
                                      "border-radius:10px;}")
                           .arg(box->objectName()));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(plainText(entry.profile.name, 15, QFont::Bold, "#182436", box), 1);
    auto* type = plainText(posPrinterConnectionTypeValue(entry.profile.connectionType).toUpper(),
                           12, QFont::Bold, "#8A4B00", box);
    type->setWordWrap(false);
    head->addWidget(type);
    column->addLayout(head);
    auto* reason = plainText(entry.reason, 14, QFont::Normal, "#31415F", box);
    reason->setObjectName("printer-health-reason");
    column->addWidget(reason);
    column->addWidget(
        plainText(posPrinterLastCheckedText(lang, entry), 12, QFont::Normal, "#6B7280", box));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const QColor primary = QColor::fromRgba(CashierSkinTheme::of(this).primary);
    auto* retry =
        posToneButton(text4(lang, "Retry check", "Volver a comprobar", "重新检测", "重新檢測"),
                      primary, false, box);
    retry->setObjectName("printer-health-retry");
    retry->setIcon(posIcon(PosIcon::refresh, primary, 18));
    // Disabled while a check runs, which prevents a second one from being started here. The button
    // does not re-enable itself; the next render replaces it with one that fits the new state.
    retry->setEnabled(!state.checking);
    QPointer<POSPrinterHealthController> health = options_.health;
    connect(retry, &QPushButton::clicked, box, [health] { recheck(health); });
    auto* test = posToneButton(
        text4(lang, "Print test page", "Imprimir página de prueba", "打印测试页", "列印測試頁"),
        primary, false, box);
    test->setObjectName("printer-health-test-page");
    test->setIcon(posIcon(PosIcon::receipt, primary, 18));
    QPointer<QWidget> self(this);
    const QString id = entry.profile.id;
    // The box is the connection's context, so the handler ends with the card. The print is tied to
    // the body instead: a render that replaces this card during printing does not lose the result
    // message.
    connect(test, &QPushButton::clicked, box, [this, self, health, id, lang] {
      if (!self) return;
      printTest(health, id, options_.terminalLabel, self, options_.showMessage, lang);
    });
    buttons->addWidget(retry);
    buttons->addWidget(test);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return box;
  }

  PosPrinterHealthDialogOptions options_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
};

}  // namespace

// Uses the same test as HealthBody::render, so the title speaks of an issue exactly when the body
// shows cards.
QString posPrinterHealthDialogTitle(QStringView lang, const POSPrinterHealthState& state) {
  return state.unreachable().isEmpty()
             ? text4(lang, "Printer connection status", "Estado de conexión de impresoras",
                     "打印机连接状态", "印表機連線狀態")
             : text4(lang, "Printer connection issue", "Problema de conexión de impresora",
                     "打印机连接异常", "印表機連線異常");
}

// The two times are independent. A printer that was checked but has never answered shows a time
// for the last check and a dash for the last success.
QString posPrinterLastCheckedText(QStringView lang, const POSPrinterHealthEntry& entry) {
  const QString a = localStamp(entry.lastCheckedAt);
  const QString b = localStamp(entry.lastSuccessAt);
  return posAdhocTextForLang(
      lang, "Last check: " + a + " · Last successful: " + b,
      QString::fromUtf8("Última comprobación: ") + a + QString::fromUtf8(" · Última correcta: ") +
          b,
      QString::fromUtf8("最后检测：") + a + QString::fromUtf8(" · 最后正常：") + b,
      {.zhTW = QString::fromUtf8("最後檢測：") + a + QString::fromUtf8(" · 最後正常：") + b});
}

// The life of one snack bar, from being queued to being closed. A notice can expire before its bar
// is shown; expired then remembers this until onShown runs and closes the bar.
struct POSPrinterHealthSnackBars::Notice {
  bool visible = false;
  bool expired = false;
  bool closed = false;
  bool closeRequested = false;
  QPointer<PosSnackBarMessenger> messenger;

  // Asks for the close at most once, and does nothing for a bar that is still waiting or already
  // gone.
  void closeIfVisible() {
    if (!visible || closed || closeRequested) return;
    closeRequested = true;
    QPointer<PosSnackBarMessenger> on = messenger;
    // closeCurrent() names no bar, it closes whichever is showing. The flags are therefore tested
    // again when the timer fires: if this bar closed in the meantime, the call would hit another
    // message.
    QTimer::singleShot(0, on, [this, on] {
      if (on && visible && !closed) on->closeCurrent();
    });
  }
  void expire() {
    expired = true;
    closeIfVisible();
  }
};

POSPrinterHealthSnackBars::POSPrinterHealthSnackBars(PosSnackBarMessenger* messenger)
    : messenger_(messenger),
      disposed_(std::make_shared<bool>(false)),
      notices_(std::make_shared<QList<std::shared_ptr<Notice>>>()) {}

POSPrinterHealthSnackBars::~POSPrinterHealthSnackBars() { dispose(); }

// Counts notices still waiting to be shown as well as the visible one, since they join the list
// before the messenger gets them.
int POSPrinterHealthSnackBars::activeNotices() const { return int(notices_->size()); }

void POSPrinterHealthSnackBars::expireNotices() {
  // Works on a copy because onClosed removes notices from the shared list.
  const auto copy = *notices_;
  for (const auto& notice : copy) notice->expire();
}

// Can be called early and again from the destructor; the second call returns at once. The flag is
// set first, so that timers already pending show nothing and a pressed action no longer calls
// onView.
void POSPrinterHealthSnackBars::dispose() {
  if (*disposed_) return;
  *disposed_ = true;
  expireNotices();
}

// Raises one notice for each failure episode. If previous and state both carry episode 2, nothing
// happens, even if the list of failed printers changed. When state moves to episode 3, the old
// notices expire and a new one is queued. Without a previous state, a current failure counts as
// new. Once no printer is unreachable, all notices expire.
void POSPrinterHealthSnackBars::update(std::function<QString(const POSPrinterHealthState&)> message,
                                       const POSPrinterHealthState& state,
                                       std::function<void()> onView,
                                       const std::optional<POSPrinterHealthState>& previous,
                                       std::function<POSPrinterHealthState()> readState,
                                       QString actionLabel) {
  if (*disposed_) return;
  if (state.unreachable().isEmpty()) {
    expireNotices();
    return;
  }
  if (state.failureEpisode <= 0) return;
  if (previous && previous->failureEpisode == state.failureEpisode) return;
  expireNotices();
  const int episode = state.failureEpisode;
  // Local copies of the members keep the lambda below from using this object, which may be
  // destroyed before the timer fires.
  QPointer<PosSnackBarMessenger> messenger = messenger_;
  const auto disposed = disposed_;
  const auto notices = notices_;
  // After the current turn, so the change in progress is drawn first.
  QTimer::singleShot(0, messenger, [=] {
    if (*disposed || !messenger || !readState) return;
    const POSPrinterHealthState current = readState();
    // The state is read again because it may have moved on since the call. If a timer set for
    // episode 3 finds episode 4, it gives up; the update for episode 4 queues its own notice.
    if (current.unreachable().isEmpty() || current.failureEpisode != episode) return;
    auto notice = std::make_shared<Notice>();
    notice->messenger = messenger;
    notices->append(notice);
    PosSnackBarMessage bar;
    bar.text = message ? message(current) : QString();
    bar.duration = std::chrono::seconds(6);
    bar.actionLabel = actionLabel;
    bar.action = [disposed, messenger, onView] {
      if (!*disposed && messenger && onView) onView();
    };
    bar.onShown = [notice, readState] {
      notice->visible = true;
      // The bar may have waited behind other messages, so recovery is checked once more at the
      // moment it appears.
      if (!readState || readState().unreachable().isEmpty()) notice->expired = true;
      if (notice->expired) notice->closeIfVisible();
    };
    bar.onClosed = [notice, notices] {
      notice->closed = true;
      notice->visible = false;
      notices->removeAll(notice);
    };
    messenger->showMessage(std::move(bar));
  });
}

POSPrinterHealthEmptyStatus::POSPrinterHealthEmptyStatus(const POSPrinterHealthState& state,
                                                         QStringView lang, QWidget* parent)
    : QWidget(parent) {
  setObjectName("printer-health-empty-status");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  // Checking is tested before the empty list. Otherwise settings that are not loaded yet would be
  // reported as having no printer. One configured printer still being checked is enough to hold
  // back the all-passed text.
  bool stillChecking = !state.loaded || state.checking;
  for (const POSPrinterHealthEntry& e : state.configured())
    if (e.status == POSPrinterHealthStatus::checking) stillChecking = true;
  if (stillChecking) {
    column->addWidget(new PosProgressIndicator(this), 0, Qt::AlignHCenter);
    text_ = text4(lang, "Checking printer connections…", "Comprobando conexiones de impresoras…",
                  "正在检测打印机连接…", "正在檢測印表機連線…");
  } else if (state.configured().isEmpty()) {
    text_ = text4(lang, "No enabled, fully configured printer is available on this terminal.",
                  "No hay ninguna impresora activa y configurada en este terminal.",
                  "此终端没有已启用且配置完整的打印机。", "此終端沒有已啟用且設定完整的印表機。");
  } else {
    text_ = text4(lang, "All enabled printers passed the latest connection check.",
                  "Todas las impresoras activas superaron la última comprobación.",
                  "所有已启用的打印机均通过最近一次连接检测。",
                  "所有已啟用的印表機均通過最近一次連線檢測。");
  }
  auto* label = plainText(text_, 15, QFont::Medium, "#31415F", this);
  label->setObjectName("printer-health-empty-text");
  column->addWidget(label);
  if (!stillChecking)
    for (const POSPrinterHealthEntry& e : state.configured())
      column->addWidget(plainText(e.profile.name, 14, QFont::DemiBold, "#182436", this));
}

// Returns at once with the dialog open. The dialog deletes itself when closed, so a caller that
// keeps the pointer must guard it.
PosStyledDialog* showPrinterHealthDialog(QWidget* parent, PosPrinterHealthDialogOptions options) {
  const QString lang = options.langCode;
  auto* body = new HealthBody(options, nullptr);
  QList<QAbstractButton*> actions;
  QPushButton* settings = nullptr;
  if (options.openPrinterSettings) {
    settings = new QPushButton(
        text4(lang, "Printer settings", "Ajustes de impresora", "打印机设置", "印表機設定"));
    settings->setObjectName("printer-health-settings");
    settings->setFlat(true);
    settings->setMinimumHeight(40);
    settings->setFont(posFont(14, QFont::DemiBold));
    actions << settings;
  }
  auto* close = posToneButton(posT(lang, "common.close"),
                              QColor::fromRgba(CashierSkinTheme::of(parent).primary), true);
  close->setObjectName("printer-health-close");
  actions << close;
  const POSPrinterHealthState state =
      options.health ? options.health->state() : POSPrinterHealthState();
  auto* dialog =
      new PosStyledDialog(parent, PosIcon::printDisabled, posPrinterHealthDialogTitle(lang, state),
                          body, actions, {.maxWidth = 620, .maxHeight = 520});
  dialog->setObjectName("printer-health-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<PosStyledDialog> guard(dialog);
  // Set only now because the callback needs the finished dialog. The title for the time before
  // that was passed to the constructor from the same health state.
  body->onTitle = [guard](const QString& title) {
    if (guard) guard->header()->titleLabel()->setText(title);
  };
  QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::accept);
  if (settings) {
    const auto open = options.openPrinterSettings;
    // The parent is watched separately, as it may go while the dialog is open; the settings then
    // do not open.
    QPointer<QWidget> context(parent);
    QObject::connect(settings, &QAbstractButton::clicked, dialog, [guard, open, context] {
      // The printer dialog goes first, then the settings open on their printing tab.
      if (guard) guard->accept();
      if (context) open(context);
    });
  }
  dialog->open();
  return dialog;
}

// Does nothing unless owner, messenger and health are all given. Call it once per owner, since
// each call adds a holder that raises its own notices.
void posAttachPrinterHealthNotices(QWidget* owner, PosSnackBarMessenger* messenger,
                                   QPointer<POSPrinterHealthController> health,
                                   std::function<QString()> langCode,
                                   std::function<void()> onView) {
  if (!owner || !messenger || !health) return;
  // Lives with the owner: the notices end when the shell goes.
  struct Holder : QObject {
    explicit Holder(QObject* parent, PosSnackBarMessenger* messenger)
        : QObject(parent), bars(messenger) {}
    POSPrinterHealthSnackBars bars;
    std::optional<POSPrinterHealthState> previous;
  };
  auto* holder = new Holder(owner, messenger);
  // Starting from the present state keeps a failure that already exists from raising a notice. If
  // the state is in episode 1 now, the first notice comes with episode 2.
  holder->previous = health->state();
  QObject::connect(
      health, &POSPrinterHealthController::changed, holder, [holder, health, langCode, onView] {
        if (!health) return;
        const POSPrinterHealthState state = health->state();
        // Read on each change, so a new notice follows a language switch; one already raised keeps
        // its language.
        const QString lang = langCode ? langCode() : QStringLiteral("en");
        holder->bars.update(
            [lang](const POSPrinterHealthState& s) { return posPrinterAlertText(lang, s); }, state,
            onView, holder->previous,
            [health] { return health ? health->state() : POSPrinterHealthState(); },
            text4(lang, "View", "Ver", "查看", "查看"));
        // Must follow update(), which needs the older state to tell a new episode from a
        // continuing one.
        holder->previous = state;
      });
}

}  // namespace pos
