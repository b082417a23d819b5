// The sync pane with the terminal health check, and the update pane.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "apps/pos/features/appearance/presentation/appearance_panes.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "apps/pos/features/update/presentation/pos_update_texts.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Decodes the literals as UTF-8, which the accented Spanish and the Chinese need. It takes three
// languages only; a text that also needs French, German, Italian or Portuguese calls
// posAdhocTextForLang directly, as updatePaneStoreDescription does.
QString paneText(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// Only the realtime and version checks pick their glyph by outcome. Version goes by
// updateAvailable and not by ok, so a waiting release shows newRelease whatever ok says.
SettingsGlyph healthGlyph(const TerminalHealthItem& item) {
  switch (item.check) {
    case TerminalHealthItem::Check::apiSession:
      return SettingsGlyph::api;
    case TerminalHealthItem::Check::realtime:
      return item.ok ? SettingsGlyph::cloudDone : SettingsGlyph::cloudOff;
    case TerminalHealthItem::Check::localPrinting:
      return SettingsGlyph::print;
    case TerminalHealthItem::Check::pendingQueue:
      return SettingsGlyph::queue;
    case TerminalHealthItem::Check::version:
      return item.updateAvailable ? SettingsGlyph::newRelease : SettingsGlyph::verified;
  }
  // Reached only by a value that matches no case. The switch has no default, so a compiler with
  // switch warnings on can point out a newly added Check value.
  return SettingsGlyph::info;
}

}  // namespace

// --- TerminalHealthCheckCard

TerminalHealthCheckCard::TerminalHealthCheckCard(const AppearanceDialogEnvironment& environment,
                                                 QWidget* parent)
    : QWidget(parent), environment_(environment) {
  // Builds the card with an empty grid and checks nothing yet; tiles appear only after run() has
  // gone through a whole round.
  setObjectName("terminal-health-check");
  const QString& lang = environment_.langCode;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  // The icon and title colours are taken from the parent's skin once, here, while paintEvent looks
  // the skin up again on each paint.
  icon->setPixmap(settingsGlyphIcon(SettingsGlyph::health,
                                    QColor::fromRgba(CashierSkinTheme::of(parent).primary), 22)
                      .pixmap(22, 22));
  head->addWidget(icon);
  auto* title = new PosElidedLabel(
      paneText(lang, "Terminal health check", "Diagnóstico del terminal", "终端健康检查"), this);
  title->setFont(posFont(15, 900));
  title->setColor(QColor::fromRgba(CashierSkinTheme::of(parent).ink));
  head->addWidget(title, 1);
  recheck_ = new SettingsActionButton(
      SettingsGlyph::refresh, paneText(lang, "Recheck", "Revisar", "重新检查"), false, this);
  recheck_->setObjectName("terminal-health-recheck");
  head->addWidget(recheck_);
  column->addLayout(head);
  auto* bar = new QProgressBar(this);
  bar->setObjectName("terminal-health-progress");
  // An empty range of 0 to 0 makes QProgressBar show a moving busy indicator, since the check
  // reports no steps to count.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  progress_ = bar;
  column->addWidget(progress_);
  grid_ = new QGridLayout;
  grid_->setHorizontalSpacing(10);
  grid_->setVerticalSpacing(10);
  grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addLayout(grid_);
  connect(recheck_, &QAbstractButton::clicked, this, &TerminalHealthCheckCard::run);
  progress_->hide();
}

// Starts a round and returns without waiting for it; finished() tells when the tiles are in place.
// The task is dropped on purpose of nobody awaiting it: a QCoro task starts at once and keeps
// running without its handle.
void TerminalHealthCheckCard::run() {
  // The disabled button stops only clicks, while this also stops calls from code. With two rounds
  // at once, the first to end would enable the button and clear running_ while the other still
  // waits.
  if (running_) return;
  runChecks();
}

// Everything up to the co_await runs inside the call to run(), so running_ is already set when
// run() returns. The rest resumes later, once the check has its results.
QCoro::Task<> TerminalHealthCheckCard::runChecks() {
  // The coroutine can outlive the card, for instance when the dialog closes during a check. The
  // guarded pointer turns null when the card is destroyed.
  QPointer<TerminalHealthCheckCard> self(this);
  running_ = true;
  recheck_->setEnabled(false);
  recheck_->setBusy(true);
  // The bar shows only while there are no tiles, as in the first round. On a recheck the old
  // results stay visible until show() replaces them, and the button's spinner alone marks the
  // work.
  progress_->setVisible(tiles_.isEmpty());
  auto checking = runTerminalHealthCheck(environment_.health, environment_.langCode);
  const QList<TerminalHealthItem> items = co_await checking;
  // No member may be touched between the co_await and this test, because this may already be
  // destroyed.
  if (!self) co_return;
  show(items);
  // running_ is cleared before finished() is emitted, so a slot on that signal can call run()
  // again without being turned away.
  running_ = false;
  recheck_->setEnabled(true);
  recheck_->setBusy(false);
  progress_->hide();
  emit finished();
}

// Replaces the whole set of tiles, since a tile takes its content only through its constructor. An
// empty list leaves the grid empty, and the next round then shows the progress bar again.
void TerminalHealthCheckCard::show(const QList<TerminalHealthItem>& items) {
  // Deleting a widget also takes it out of its layout, so grid_ needs no clearing of its own. The
  // list must be cleared right after, as it still holds the deleted pointers.
  for (TerminalHealthTile* tile : tiles_) delete tile;
  tiles_.clear();
  int index = 0;
  for (const TerminalHealthItem& item : items) {
    auto* tile = new TerminalHealthTile(healthGlyph(item), item.title, item.value, item.detail,
                                        item.ok, this);
    // The number is the position in the list, starting at 0 in each round, so the name follows the
    // order of the results and not the kind of check.
    tile->setObjectName(QStringLiteral("terminal-health-tile-%1").arg(index));
    // Fills rows of three from the left: index 4 goes to row 1, column 1.
    grid_->addWidget(tile, index / 3, index % 3);
    tiles_.append(tile);
    ++index;
  }
}

void TerminalHealthCheckCard::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(skin.border), 1));
  p.setBrush(Qt::white);
  // A pen 1 wide is centred on its path, so the half-pixel inset keeps the outline inside the
  // widget. At a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// --- SyncPane

SyncPane::SyncPane(const AppearanceDialogEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
  setObjectName("sync-pane");
  const QString& lang = environment_.langCode;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(12);
  outer->addWidget(
      settingsPaneTitle(appearanceSettingsTabLabel(lang, AppearanceSettingsTab::sync),
                        paneText(lang, "View realtime connection, local queue and recovery status.",
                                 "Consulta conexión, cola local y recuperación.",
                                 "查看实时连接、离线队列和断线恢复状态。")));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 4, 0);
  column->setSpacing(8);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  realtime_ = new SettingStatusCard(content);
  realtime_->setObjectName("sync-realtime-card");
  auto* queue = new SettingStatusCard(content);
  queue->setObjectName("sync-queue-card");
  // This card is filled once and no member keeps it; render() refreshes only the realtime card.
  queue->setStatus(SettingsGlyph::queue, paneText(lang, "Local queue", "Cola local", "本地队列"),
                   paneText(lang, "Automatic", "Automática", "自动处理"),
                   paneText(lang, "Unconfirmed operations follow the server final result.",
                            "Las operaciones no confirmadas dependen del servidor.",
                            "未确认的业务操作以服务端最终结果为准。"),
                   true);
  cards->addWidget(realtime_, 1);
  cards->addWidget(queue, 1);
  column->addLayout(cards);
  // The constructor does not start the check. It waits for the Recheck button or a call to the
  // card's run().
  health_ = new TerminalHealthCheckCard(environment_, content);
  column->addWidget(health_);
  column->addWidget(new SettingInfoCard(
      SettingsGlyph::info, paneText(lang, "Offline rules", "Reglas sin conexión", "离线原则"),
      paneText(lang, "Payments, refunds and shifts must wait for server confirmation.",
               "Pagos, devoluciones y turnos requieren confirmación del servidor.",
               "支付、退款、开班交班等高风险动作必须等待服务端确认；断网时不把失败当成功。"),
      content));
  column->addWidget(new SettingInfoCard(
      SettingsGlyph::sync, paneText(lang, "Recovery", "Recuperación", "恢复处理"),
      paneText(
          lang,
          "After reconnect or refresh, the POS catches up orders and calls, then continues "
          "the local print queue.",
          "Tras reconectar, el TPV recupera pedidos, llamadas e impresiones.",
          "短暂断网或刷新后，收银台会按事件序号补拉订单、加菜和服务呼叫，并继续处理本地打印队列。"),
      content));
  // Takes up the spare height, so the cards stay together at the top.
  column->addStretch();
  outer->addWidget(settingsPaneScroll(content, this), 1);
  if (environment_.realtime)
    connect(environment_.realtime, &PosRealtimeController::changed, this, &SyncPane::render);
  // The signal reports later changes only, so the first state is drawn here. This also fills the
  // card when there is no realtime controller.
  render();
}

// Shows the controller's present state and can run any number of times, as it only sets the card's
// texts, glyph and status anew.
void SyncPane::render() {
  const QString& lang = environment_.langCode;
  // A missing controller counts as not connected, so the card then reads "Reconnecting" with an
  // orange border.
  const bool connected = environment_.realtime && environment_.realtime->state().connected;
  const QString title =
      paneText(lang, "Realtime connection", "Conexión en tiempo real", "实时连接");
  if (connected) {
    realtime_->setStatus(
        SettingsGlyph::cloudDone, title, paneText(lang, "Connected", "Conectado", "已连接"),
        paneText(lang, "Orders, service calls and print alerts arrive in realtime.",
                 "Pedidos, llamadas e impresión llegan en tiempo real.",
                 "订单、服务呼叫和打印提醒会实时到达。"),
        true);
  } else {
    realtime_->setStatus(
        SettingsGlyph::cloudOff, title, paneText(lang, "Reconnecting", "Reconectando", "重连中"),
        paneText(lang, "Important orders and calls will be recovered after reconnect.",
                 "Al reconectar se recuperan pedidos y llamadas.",
                 "恢复连接后会补拉重要订单和呼叫事件。"),
        false);
  }
}

// --- UpdatePane

namespace {

QString updatePaneStoreDescription(QStringView lang) {
  // Used for both the header card and the status detail, so the two agree in every language. The
  // designated initialisers must keep the order in which the fields are declared.
  return posAdhocTextForLang(
      lang, QStringLiteral("Check and install updates through Google Play."),
      QStringLiteral("Busca e instala actualizaciones en Google Play."),
      QStringLiteral("通过 Google Play 检查并安装更新。"),
      {.fr = QStringLiteral("Recherchez et installez les mises à jour via "
                            "Google Play."),
       .de = QStringLiteral("Updates über Google Play suchen und installieren."),
       .it = QStringLiteral("Controlla e installa gli aggiornamenti tramite "
                            "Google Play."),
       .pt = QStringLiteral("Verifique e instale atualizações através do "
                            "Google Play.")});
}

}  // namespace

UpdatePane::UpdatePane(const AppearanceDialogEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
  // Builds the fixed parts only. The header card is missing here because its text depends on the
  // update state; render() creates it.
  setObjectName("update-pane");
  const QString& lang = environment_.langCode;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(settingsPaneTitle(
      appearanceSettingsTabLabel(lang, AppearanceSettingsTab::updates),
      paneText(lang, "Check the current version and install updates off peak.",
               "Comprueba versión e instala actualizaciones fuera de horas punta.",
               "查看当前版本，并在非高峰时安装新版收银台。")));
  auto* card = new SettingsCardFrame(this);
  inner_ = new QVBoxLayout(card);
  inner_->setContentsMargins(14, 14, 14, 14);
  inner_->setSpacing(12);
  // The update's own controls, without "Remind later" (the prompt alone offers it).
  POSUpdateControlsOptions controls;
  controls.langCode = lang;
  inner_->addWidget(new POSUpdateControls(environment_.update, std::move(controls), card));
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  version_ = new SettingStatusCard(card);
  version_->setObjectName("update-version-card");
  status_ = new SettingStatusCard(card);
  status_->setObjectName("update-status-card");
  cards->addWidget(version_, 1);
  cards->addWidget(status_, 1);
  inner_->addLayout(cards);
  column->addWidget(card);
  column->addStretch();
  if (environment_.update)
    connect(environment_.update, &PosUpdateController::changed, this, &UpdatePane::render);
  // Must come last: render() uses inner_, version_ and status_, and puts the header above the
  // controls already added.
  render();
}

void UpdatePane::render() {
  const QString& lang = environment_.langCode;
  // Without a controller a default state stands in, so the code below needs no null checks.
  const PosUpdateState state =
      environment_.update ? environment_.update->state() : PosUpdateState{};
  const bool store = state.googlePlayDistribution;
  // SettingInfoCard has no setter for its text, so a change of build kind means a new card. Other
  // updates leave the present one alone, which spares a rebuild on each changed signal.
  if (!header_ || headerForStore_ != store) {
    // The header names the store only on a store build, which a check may reveal.
    delete header_;
    // The parent is the white card that owns the inner_ layout, so the header is destroyed with
    // it.
    header_ = new SettingInfoCard(
        SettingsGlyph::update, paneText(lang, "POS update", "Actualización TPV", "收银台更新"),
        store ? updatePaneStoreDescription(lang)
              : paneText(lang, "Updates are checked after login and can be downloaded here.",
                         "Se comprueba al iniciar sesión y se descarga aquí.",
                         "登录后自动检查；发现新版可在当前页面直接下载并安装。"),
        inner_->parentWidget());
    header_->setObjectName("update-pane-header");
    // Position 0 keeps the header above the update controls, also when it is rebuilt later.
    inner_->insertWidget(0, header_);
    headerForStore_ = store;
  }
  const QString version = state.currentVersion.isEmpty()
                              ? paneText(lang, "Unknown", "Desconocida", "未知")
                              : state.currentVersion;
  version_->setStatus(
      SettingsGlyph::settings, paneText(lang, "Current version", "Versión actual", "当前版本"),
      version, paneText(lang, "Installed app version.", "Versión instalada.", "本机已安装版本。"),
      true);
  // A store build shows the store's name in place of the phase text.
  const QString value = store ? QStringLiteral("Google Play") : posUpdatePhaseText(lang, state);
  QString detail;
  // The store text comes first, so release notes are not shown on a store build; elsewhere the
  // notes take the place of the general text.
  if (store) {
    detail = updatePaneStoreDescription(lang);
  } else if (!state.notes.isEmpty()) {
    detail = state.notes;
  } else {
    detail = paneText(lang,
                      "The app downloads and verifies updates securely; manual download is only a "
                      "fallback.",
                      "La app descarga y verifica; la descarga manual es solo alternativa.",
                      "安装包会在应用内下载并完成安全校验；只有失败时才提供手动下载。");
  }
  // A pressed check that finds nothing new still shows when it ran.
  const QString checked =
      store ? QString() : posUpdateCheckedText(lang, state, environment_.restaurantTime);
  // Empty on a store build, where the detail stays as it is; otherwise the check text goes on a
  // line of its own below.
  if (!checked.isEmpty()) detail += QLatin1Char('\n') + checked;
  const bool available = state.available();
  // Green needs both no waiting update and no error. A waiting update therefore turns the border
  // orange although nothing has failed.
  status_->setStatus(available ? SettingsGlyph::newRelease : SettingsGlyph::verified,
                     paneText(lang, "Update status", "Estado", "更新状态"), value, detail,
                     !available && state.error().isEmpty());
}

}  // namespace pos
