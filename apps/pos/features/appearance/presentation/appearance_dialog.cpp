/*
 * Builds the settings window: a coloured header and a column of tab buttons beside a stack of
 * panes, of which one shows at a time. The dialog hands its environment to the panes while it
 * builds them; the appearance and alerts panes send input to their controller and redraw from its
 * state when it signals a change. Messages from a pane travel back through a callback to a label
 * that floats over the card. Button order, stack order and the numeric values of the tab enum have
 * to agree, because selecting a tab relies on all three.
 */
#include "apps/pos/features/appearance/presentation/appearance_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/appearance/application/theme_controller.h"
#include "apps/pos/features/appearance/presentation/appearance_panes.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/domain/pos_alert_sounds.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The literals are decoded as UTF-8, which the Spanish accents and the Chinese text need; a
// Latin-1 conversion would garble both.
QString tr3(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// The order of the buttons from top to bottom. selectTab pairs kTabs[i] with tabs_[i], so the
// buttons must be created by walking this array and nothing else may be appended to tabs_.
constexpr AppearanceSettingsTab kTabs[] = {
    AppearanceSettingsTab::appearance, AppearanceSettingsTab::alerts,
    AppearanceSettingsTab::printing,   AppearanceSettingsTab::receipts,
    AppearanceSettingsTab::sync,       AppearanceSettingsTab::updates,
};

// The switch has no default label, so a compiler with switch warnings on can point out a tab that
// has no case; the return after it only serves values outside the enum.
SettingsGlyph tabGlyph(AppearanceSettingsTab tab) {
  switch (tab) {
    case AppearanceSettingsTab::appearance:
      return SettingsGlyph::palette;
    case AppearanceSettingsTab::alerts:
      return SettingsGlyph::bell;
    case AppearanceSettingsTab::printing:
      return SettingsGlyph::print;
    case AppearanceSettingsTab::receipts:
      return SettingsGlyph::receipt;
    case AppearanceSettingsTab::sync:
      return SettingsGlyph::sync;
    case AppearanceSettingsTab::updates:
      return SettingsGlyph::update;
  }
  return SettingsGlyph::settings;
}

// Untranslated names for building object names, such as "appearance-tab-alerts". They stay the
// same in every language, so style sheets and lookups by object name do not depend on the screen's
// language.
const char* tabName(AppearanceSettingsTab tab) {
  switch (tab) {
    case AppearanceSettingsTab::appearance:
      return "appearance";
    case AppearanceSettingsTab::alerts:
      return "alerts";
    case AppearanceSettingsTab::printing:
      return "printing";
    case AppearanceSettingsTab::receipts:
      return "receipts";
    case AppearanceSettingsTab::sync:
      return "sync";
    case AppearanceSettingsTab::updates:
      return "updates";
  }
  return "appearance";
}

// The coloured bar: gear, title over subtitle, close button.
class SettingsHeader : public QWidget {
 public:
  SettingsHeader(const QString& lang, QWidget* parent) : QWidget(parent) {
    setObjectName("appearance-dialog-header");
    setFixedHeight(58);
    auto* row = new QHBoxLayout(this);
    // The gear is painted in paintEvent and is no widget, so the layout has to leave room for it:
    // 18 before it, 24 for its width and 12 after it put the texts at x = 54. Change these
    // together with the glyph's rectangle.
    row->setContentsMargins(18 + 24 + 12, 0, 12, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addStretch();
    auto* title = new PosElidedLabel(posT(lang, "top.settings"), this);
    title->setObjectName("appearance-dialog-title");
    title->setFont(posFont(18, 900));
    title->setColor(Qt::white);
    texts->addWidget(title);
    auto* sub = new PosElidedLabel(
        tr3(lang, "Appearance, alerts, printing, receipts, sync, and updates for this terminal",
            "Apariencia, avisos, impresión, tickets, sincronización y actualizaciones",
            "本收银终端的外观、提醒、打印、票据、同步状态和版本更新"),
        this);
    sub->setFont(posFont(12));
    sub->setColor(QColor(255, 255, 255, 179));
    texts->addWidget(sub);
    texts->addStretch();
    row->addLayout(texts, 1);
    close = new QPushButtonLike(this);
    close->setObjectName("appearance-dialog-close");
    close->setToolTip(posT(lang, "common.close"));
    row->addWidget(close);
  }

  // Has no Q_OBJECT macro and needs none, since only the clicked signal inherited from
  // QAbstractButton is used. The base class draws nothing itself, so paintEvent supplies both the
  // hover disc and the cross.
  class QPushButtonLike : public QAbstractButton {
   public:
    explicit QPushButtonLike(QWidget* parent) : QAbstractButton(parent) {
      setFixedSize(40, 40);
      setCursor(Qt::PointingHandCursor);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawEllipse(rect());
      }
      paintSettingsGlyph(p, SettingsGlyph::close, QRectF(9, 9, 22, 22), Qt::white);
    }
  };
  // Owned by the header through Qt's parent link and public so that the dialog can connect to it.
  // The name hides QWidget::close(), so within this class and on a SettingsHeader pointer "close"
  // means the button.
  QPushButtonLike* close;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Rounds only the top corners: the rounded rectangle covers the whole bar, and a plain
    // rectangle over the lower half squares off the bottom. The two shapes overlap, so the winding
    // rule is needed; with the default odd-even rule the overlap would stay unpainted.
    path.addRoundedRect(rect(), 8, 8);
    path.addRect(QRectF(0, height() / 2.0, width(), height() / 2.0));
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path, QColor::fromRgba(CashierSkinTheme::of(this).primary));
    paintSettingsGlyph(p, SettingsGlyph::settings, QRectF(18, (height() - 24) / 2.0, 24, 24),
                       Qt::white);
  }
};

// Fills the strip behind the tab buttons. The colour is looked up at each paint and not stored, so
// a repaint is enough to pick up another skin.
class TabColumn : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(CashierSkinTheme::of(this).canvas));
  }
};

// --- Appearance pane parts

class SkinPreviewBar : public QWidget {
 public:
  SkinPreviewBar(const QString& lang, QWidget* parent) : QWidget(parent) {
    setObjectName("skin-preview-bar");
    setFixedHeight(84);
    top_ = tr3(lang, "Top bar", "Barra superior", "顶部导航");
    panel_ = tr3(lang, "Panel", "Panel", "面板背景");
    button_ = tr3(lang, "Primary button", "Botón principal", "主按钮");
  }
  // The bar draws the skin it is given here, not the one found through CashierSkinTheme::of as the
  // header does. The theme is copied, so the caller's object need not outlive the call.
  void setSkin(const CashierSkinTheme& skin) {
    skin_ = skin;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(skin_.border), 1));
    p.setBrush(QColor::fromRgba(skin_.canvas));
    // A 1 px pen is centred on the outline, so the half-pixel inset keeps the whole stroke inside
    // the widget and on pixel boundaries.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const double gap = 12;
    // Three equal boxes with four equal gaps. At a width of 600, w = (600 - 48) / 3 = 184, so the
    // boxes start at 12, 208 and 404, and the last ends at 588, leaving 12 at the right.
    const double w = (width() - 4 * gap) / 3.0;
    const double h = height() - 2 * 18.0;
    const QRectF a(gap, 18, w, h), b(2 * gap + w, 18, w, h), c(3 * gap + 2 * w, 18, w, h);
    p.setFont(posFont(14, QFont::Bold));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(skin_.primary));
    p.drawRoundedRect(a, 8, 8);
    p.setPen(Qt::white);
    p.drawText(a, Qt::AlignCenter, top_);
    p.setPen(QPen(QColor::fromRgba(skin_.border), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(b, 8, 8);
    p.setPen(QColor::fromRgba(skin_.ink));
    p.drawText(b, Qt::AlignCenter, panel_);
    // The shadow, 6 down and soft.
    for (int i = 5; i >= 1; --i) {
      // Each pass lays one faint rounded rectangle under the button, growing it by 7 px on the
      // first pass and by 1.4 px on the last. The layers add up where they overlap, so the shadow
      // is densest near the button and fades outwards.
      QColor shadow = posWithOpacity(skin_.shadow, 0.07);
      p.setPen(Qt::NoPen);
      p.setBrush(shadow);
      p.drawRoundedRect(c.translated(0, 6).adjusted(-i * 1.4, -i * 1.4, i * 1.4, i * 1.4), 10, 10);
    }
    // The pen is still Qt::NoPen from the shadow loop, so the button gets no outline. It has to be
    // drawn after the loop, or the shadow would cover it.
    p.setBrush(QColor::fromRgba(skin_.primaryDeep));
    p.drawRoundedRect(c, 8, 8);
    p.setPen(Qt::white);
    p.drawText(c, Qt::AlignCenter, button_);
  }

 private:
  // Gives the bar valid colours until the first setSkin call.
  CashierSkinTheme skin_ = cashierSkinPresetByKey(QStringLiteral("classic_blue")).theme;
  QString top_, panel_, button_;
};

// A skin's name in the screen's language; the key is the terminal's own and never shown.
QString skinPresetLabel(QStringView lang, const CashierSkinPreset& preset) {
  struct Name {
    const char* key;
    const char* en;
    const char* es;
  };
  // There is no Chinese column: the preset's own label fills that place in the call below. A
  // preset whose key is not listed here shows that label in every language, so a new preset needs
  // a row to be translated.
  static constexpr Name kNames[] = {{"classic_blue", "Classic blue", "Azul clásico"},
                                    {"graphite", "Sea-salt teal", "Turquesa marino"},
                                    {"emerald", "Emerald green", "Verde esmeralda"},
                                    {"coral_red", "Coral red", "Rojo coral"},
                                    {"amber", "Amber gold", "Oro ámbar"},
                                    {"violet", "Lilac violet", "Violeta lila"}};
  for (const Name& name : kNames)
    if (preset.key == QLatin1String(name.key))
      return posAdhocTextForLang(lang, QString::fromUtf8(name.en), QString::fromUtf8(name.es),
                                 preset.label);
  return preset.label;
}

// A checkable button that paints itself in the colours of its own preset, whatever skin the
// terminal is using. It holds no selection logic: AppearancePane::render sets the checked and
// enabled flags, and paintEvent only reads them.
class SkinPresetTile : public QAbstractButton {
 public:
  SkinPresetTile(const CashierSkinPreset& preset, const QString& label, QWidget* parent)
      : QAbstractButton(parent), preset_(preset) {
    setObjectName(QStringLiteral("skin-tile-") + preset.key);
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(180, 98);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  bool hasHeightForWidth() const override { return true; }
  // Keeps the tile near 1.85 to 1 as the grid stretches it: a width of 270 gives int(145.9) = 145,
  // and 370 gives 200. The layout asks for this only because hasHeightForWidth returns true.
  int heightForWidth(int width) const override { return int(width / 1.85); }
  QSize sizeHint() const override { return {270, 146}; }
  const QString& key() const { return preset_.key; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme& s = preset_.theme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    p.setPen(QPen(QColor::fromRgba(on ? s.primary : s.border), on ? 2 : 1));
    p.setBrush(QColor::fromRgba(s.canvas));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    // The veil goes over the background but under what is painted next, so the dots, the check
    // mark and the name keep their full strength on a disabled tile.
    if (!isEnabled()) {
      p.setBrush(QColor(255, 255, 255, 110));
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    // The dots are 20 wide and 26 apart, so they start at x = 16, 42 and 68 with 6 px between
    // them.
    double x = 16;
    for (QRgb dot : {s.primary, s.primaryDeep, s.softFill}) {
      p.setPen(QPen(Qt::white, 2));
      p.setBrush(QColor::fromRgba(dot));
      p.drawEllipse(QRectF(x, 16, 20, 20));
      x += 26;
    }
    if (on)
      paintSettingsGlyph(p, SettingsGlyph::verified, QRectF(width() - 40, 14, 24, 24),
                         QColor::fromRgba(s.primary));
    p.setPen(QColor::fromRgba(s.ink));
    p.setFont(posFont(15, QFont::Bold));
    p.drawText(QRectF(16, height() - 44, width() - 32, 24), Qt::AlignLeft | Qt::AlignVCenter,
               text());
  }

 private:
  // A copy, so the tile does not depend on the preset passed to the constructor staying alive.
  CashierSkinPreset preset_;
};

}  // namespace

// Serves as the text of the tab button and as the title of panes, so the two cannot drift apart. A
// value outside the enum gives an empty string.
QString appearanceSettingsTabLabel(QStringView lang, AppearanceSettingsTab tab) {
  switch (tab) {
    case AppearanceSettingsTab::appearance:
      return tr3(lang, "Appearance", "Apariencia", "外观");
    case AppearanceSettingsTab::alerts:
      return tr3(lang, "Alerts", "Avisos", "提醒选项");
    case AppearanceSettingsTab::printing:
      return tr3(lang, "Printing", "Impresión", "打印");
    case AppearanceSettingsTab::receipts:
      return tr3(lang, "Receipts", "Tickets", "票据");
    case AppearanceSettingsTab::sync:
      return tr3(lang, "Sync status", "Sincronización", "同步状态");
    case AppearanceSettingsTab::updates:
      return tr3(lang, "Updates", "Actualizaciones", "检查更新");
  }
  return {};
}

// --- AppearancePane

AppearancePane::AppearancePane(const AppearanceDialogEnvironment& environment,
                               AppearanceMessage message, QWidget* parent)
    : QWidget(parent), environment_(environment), message_(std::move(message)) {
  setObjectName("appearance-pane");
  const QString& lang = environment_.langCode;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  status_ = new QLabel(this);
  status_->setObjectName("appearance-status");
  status_->setFont(posFont(14, QFont::Bold));
  column->addWidget(settingsPaneTitle(
      tr3(lang, "Appearance / Skin color", "Apariencia / Color", "外观 / 皮肤颜色"),
      tr3(lang, "Only changes this terminal style. Store settings are unchanged.",
          "Solo cambia el estilo de este terminal; no afecta al negocio.",
          "只调整本终端的内置风格，不影响门店业务配置。"),
      status_));
  previewBar_ = new SkinPreviewBar(lang, this);
  column->addWidget(previewBar_);
  auto* grid = new QGridLayout;
  grid->setSpacing(12);
  int index = 0;
  for (const CashierSkinPreset& preset : cashierSkinPresets()) {
    auto* tile = new SkinPresetTile(preset, skinPresetLabel(lang, preset), this);
    // Three tiles to a row, filled from the left: index 4 lands in row 1, column 1.
    grid->addWidget(tile, index / 3, index % 3);
    tiles_.append(tile);
    const QString key = preset.key;
    QPointer<ThemeController> theme = environment_.theme;
    // A click on a checkable button flips its checked flag before this runs. If the tile was
    // already the previewed one, the controller has nothing to change and may stay silent, so
    // without the direct render() the current tile would be left unchecked.
    connect(tile, &QAbstractButton::clicked, this, [this, theme, key] {
      if (theme) theme->previewTheme(key);
      render();  // the state decides which tile is checked
    });
    ++index;
  }
  column->addLayout(grid);
  column->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(10);
  auto* note =
      new QLabel(tr3(lang, "The skin is saved only on this POS device.",
                     "El tema solo se guarda en este terminal.", "终端皮肤只保存在当前收银设备。"),
                 this);
  note->setFont(posFont(12));
  note->setStyleSheet("color: #64748B;");
  note->setWordWrap(true);
  bottom->addWidget(note, 1);
  auto* restore = new SettingsActionButton(
      SettingsGlyph::refresh, tr3(lang, "Restore saved", "Restaurar", "恢复已保存"), false, this);
  restore->setObjectName("appearance-restore");
  restore_ = restore;
  bottom->addWidget(restore_);
  save_ = new SettingsActionButton(SettingsGlyph::save,
                                   tr3(lang, "Save skin", "Guardar tema", "保存皮肤"), true, this);
  save_->setObjectName("appearance-save");
  bottom->addWidget(save_);
  column->addLayout(bottom);
  // Goes back by previewing the saved key, so nothing is written to the store. The tiles and the
  // status text follow through the controller's changed signal.
  connect(restore_, &QAbstractButton::clicked, this, [this] {
    if (environment_.theme)
      environment_.theme->previewTheme(environment_.theme->state().savedThemeKey);
  });
  connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
  // With the pane as the receiver, Qt drops this connection when either side is destroyed, so a
  // controller that outlives the dialog does not call a dead pane.
  if (environment_.theme)
    connect(environment_.theme, &ThemeController::changed, this, &AppearancePane::render);
  render();
}

// Brings all widgets in line with the controller's state and can be called at any time. Without a
// controller it falls back to a default ThemeState, which shows "classic_blue" as saved, and
// disables the tiles and both buttons.
void AppearancePane::render() {
  const ThemeState state = environment_.theme ? environment_.theme->state() : ThemeState{};
  const QString& lang = environment_.langCode;
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  if (state.hasUnsavedChange()) {
    status_->setText(tr3(lang, "Previewing", "Vista previa", "即时预览中"));
    status_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(skin.primaryDeep).name()));
  } else {
    status_->setText(tr3(lang, "Saved", "Guardado", "已保存"));
    status_->setStyleSheet(QStringLiteral("color: #4B6B57;"));
  }
  // The casts are unchecked and hold only because the constructor puts a SkinPreviewBar in
  // previewBar_ and nothing but SkinPresetTile objects in tiles_.
  static_cast<SkinPreviewBar*>(previewBar_)->setSkin(state.selectedPreset().theme);
  // While a save runs the preview may not move away from the key being written.
  for (QAbstractButton* tile : tiles_) {
    tile->setChecked(static_cast<SkinPresetTile*>(tile)->key() == state.previewThemeKey);
    tile->setEnabled(!state.isSaving && environment_.theme);
  }
  restore_->setEnabled(!state.isSaving && environment_.theme);
  save_->setEnabled(!state.isSaving && environment_.theme);
  save_->setBusy(state.isSaving);
}

// The click handler drops the returned task and the coroutine runs on by itself, so the pane may
// be destroyed while the store is still writing. Whatever is needed after the co_await is
// therefore copied into locals first, and self tells whether the pane is still there.
QCoro::Task<> AppearancePane::save() {
  QPointer<AppearancePane> self(this);
  QPointer<ThemeController> theme = environment_.theme;
  // savePreview also returns false when a save is already running; without this early exit a
  // second request would be reported as a failed save.
  if (!theme || theme->state().isSaving) co_return;
  const QString lang = environment_.langCode;
  const AppearanceMessage message = message_;
  const bool saved = co_await theme->savePreview();
  // The save itself is finished by now; a closed pane or an empty callback only means that nobody
  // is told the result.
  if (!self || !message) co_return;
  message(saved ? tr3(lang, "Skin color saved", "Color guardado", "皮肤颜色已保存")
                : tr3(lang, "The skin could not be saved on this device. Try again.",
                      "No se pudo guardar el tema en este dispositivo. Inténtalo de nuevo.",
                      "皮肤未能保存到本机，请重试。"));
}

// --- AlertsPane

AlertsPane::AlertsPane(const AppearanceDialogEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
  setObjectName("alerts-pane");
  const QString& lang = environment_.langCode;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(
      settingsPaneTitle(appearanceSettingsTabLabel(lang, AppearanceSettingsTab::alerts),
                        tr3(lang, "Control popups, sounds and voice alerts on this POS.",
                            "Controla ventanas, sonidos y avisos de voz en este TPV.",
                            "控制本收银终端是否弹窗、提示音和语音播报。")));
  popup_ = new SettingsSwitchRow(
      SettingsGlyph::popup, tr3(lang, "Popup alerts", "Avisos emergentes", "弹窗提醒"),
      tr3(lang, "Show new orders, added items and service calls on the right.",
          "Muestra pedidos, añadidos y llamadas a la derecha.",
          "右侧显示新订单、加菜和服务呼叫提醒。"),
      this);
  popup_->setObjectName("alerts-popup");
  sound_ = new SettingsSwitchRow(
      SettingsGlyph::bell, tr3(lang, "Alert sound", "Sonido", "提示音"),
      tr3(lang, "Play a tone before optional voice prompts.",
          "Reproduce un tono antes de la voz opcional.", "先播放提示音，再按需要播报语音。"),
      this);
  sound_->setObjectName("alerts-sound");
  voice_ = new SettingsSwitchRow(
      SettingsGlyph::voice, tr3(lang, "Voice prompts", "Avisos de voz", "语音播报"),
      tr3(lang, "Announce table, order and service call details after the tone.",
          "Anuncia mesa, pedido y llamada después del tono.",
          "提示音播放后播报桌台、新订单和服务呼叫内容。"),
      this);
  voice_->setObjectName("alerts-voice");
  QList<std::pair<QString, QString>> options;
  for (const PosAlertSoundOption& option : posAlertSoundOptions())
    options.append({option.key, tr3(lang, "Alert ", "Aviso ", "提示音 ") + option.key});
  selector_ = new AlertSoundSelector(tr3(lang, "Alert sound", "Sonido de aviso", "提示音类型"),
                                     tr3(lang, "Preview", "Probar", "试听"), options, this);
  selector_->setObjectName("alerts-sound-selector");
  auto* first = new QHBoxLayout;
  first->setSpacing(12);
  first->addWidget(popup_, 1);
  first->addWidget(sound_, 1);
  column->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setSpacing(12);
  second->addWidget(voice_, 1);
  second->addWidget(selector_, 1);
  column->addLayout(second);
  column->addWidget(new SettingsHintCard(
      SettingsGlyph::shop,
      tr3(lang, "Store notification rules are managed in Kelvorn; these are local POS preferences.",
          "Las reglas de tienda se gestionan en Kelvorn; aquí son preferencias locales.",
          "门店级通知规则由商户后台维护；这里是当前收银终端的本地提醒偏好。"),
      this));
  column->addStretch();

  // The handlers below capture this guarded pointer by value, so they do nothing if there was no
  // controller or once it has been destroyed, even while the pane is still open.
  QPointer<PosRealtimeController> realtime = environment_.realtime;
  // The setters publish before they write; the pane awaits none of them.
  connect(popup_, &SettingsSwitchRow::toggled, this, [realtime](bool value) {
    if (realtime) realtime->setPopupEnabled(value);
  });
  connect(sound_, &SettingsSwitchRow::toggled, this, [realtime](bool value) {
    if (realtime) realtime->setAlertSoundEnabled(value);
  });
  connect(voice_, &SettingsSwitchRow::toggled, this, [realtime](bool value) {
    if (realtime) realtime->setVoiceEnabled(value);
  });
  connect(selector_, &AlertSoundSelector::selected, this, [realtime](const QString& key) {
    if (realtime) realtime->setAlertSoundKey(key);
  });
  connect(selector_, &AlertSoundSelector::previewRequested, this, [realtime] {
    if (realtime) realtime->previewAlertSound();
  });
  if (realtime) connect(realtime, &PosRealtimeController::changed, this, &AlertsPane::render);
  render();
}

// Copies the controller's state into the rows; the handlers set in the constructor carry changes
// the other way. Without a controller the rows show the defaults of PosRealtimeState and are
// disabled.
void AlertsPane::render() {
  const PosRealtimeState state =
      environment_.realtime ? environment_.realtime->state() : PosRealtimeState{};
  const bool live = environment_.realtime;
  popup_->setValue(state.popupEnabled);
  sound_->setValue(state.alertSoundEnabled);
  voice_->setValue(state.voiceEnabled);
  popup_->setEnabled(live);
  sound_->setEnabled(live);
  voice_->setEnabled(live);
  // The sound choice is live only while the alert sound is on, so switching the sound off also
  // turns this selector off at the next render.
  selector_->setSelected(state.alertSoundKey, live && state.alertSoundEnabled);
}

// Stands in when the environment supplies no printing pane. It shows just the title, but it must
// exist so that the panes after it keep their index in the stack.
QWidget* printingPanePlaceholder(const QString& langCode, QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName("printing-settings-pane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(
      settingsPaneTitle(appearanceSettingsTabLabel(langCode, AppearanceSettingsTab::printing), {}));
  column->addStretch();
  return pane;
}

// --- AppearanceDialog

AppearanceDialog::AppearanceDialog(QWidget* parent, AppearanceDialogEnvironment environment,
                                   bool openOnPrinting)
    : PosModalSurface(parent),
      environment_(std::move(environment)),
      selected_(openOnPrinting ? AppearanceSettingsTab::printing
                               : AppearanceSettingsTab::appearance),
      body_(new QWidget(this)),
      panes_(new QStackedWidget(body_)),
      message_(new QLabel(this)),
      messageTimer_(new QTimer(this)) {
  // Members are initialised in the order the class declares them, not the order of the list above,
  // so body_ has to be declared before panes_, which takes it as its parent.
  setObjectName("appearance-dialog");
  const QString lang = environment_.langCode;
  auto* layout = contentLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new SettingsHeader(lang, body_);
  connect(header->close, &QAbstractButton::clicked, this, &QDialog::reject);
  column->addWidget(header);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* tabColumn = new TabColumn(body_);
  tabColumn->setObjectName("appearance-tabs");
  tabColumn->setFixedWidth(176);
  auto* tabLayout = new QVBoxLayout(tabColumn);
  tabLayout->setContentsMargins(10, 12, 10, 12);
  tabLayout->setSpacing(8);
  for (AppearanceSettingsTab tab : kTabs) {
    auto* button =
        new SettingsTabButton(tabGlyph(tab), appearanceSettingsTabLabel(lang, tab), tabColumn);
    button->setObjectName(QStringLiteral("appearance-tab-") + QLatin1String(tabName(tab)));
    tabLayout->addWidget(button);
    tabs_.append(button);
    // The tab is captured by value, so each button keeps its own even though the loop variable is
    // gone when the click comes.
    connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
  }
  tabLayout->addStretch();
  tabLayout->addWidget(new SettingsHintCard(
      SettingsGlyph::info,
      tr3(lang,
          "Printer binding, receipt routing, and store rules are still managed in Kelvorn admin.",
          "Impresoras, rutas de tickets y reglas de tienda se gestionan en el panel.",
          "打印机绑定、票据路由和门店规则仍以商户后台配置为准。"),
      tabColumn));
  row->addWidget(tabColumn);
  auto* paneBox = new QWidget(body_);
  auto* paneLayout = new QVBoxLayout(paneBox);
  paneLayout->setContentsMargins(18, 18, 18, 18);
  paneLayout->addWidget(panes_);
  row->addWidget(paneBox, 1);
  column->addLayout(row, 1);

  // Panes may report after an asynchronous save, when the dialog can already be gone; the guarded
  // pointer turns such a late message into a no-op.
  QPointer<AppearanceDialog> self(this);
  const AppearanceMessage message = [self](const QString& text) {
    if (self) self->showMessage(text);
  };
  // The order of these addWidget calls fixes each pane's stack index, and selectTab and pane() use
  // int(tab) as that index. Insert or move a pane only together with the enum and kTabs.
  panes_->addWidget(new AppearancePane(environment_, message, panes_));
  panes_->addWidget(new AlertsPane(environment_, panes_));
  // Both an empty callback and one that returns null lead to the placeholder on the next line.
  QWidget* printing = environment_.printingPane ? environment_.printingPane(panes_) : nullptr;
  panes_->addWidget(printing ? printing : printingPanePlaceholder(lang, panes_));
  auto* receipts = new ReceiptsPane(environment_, message, panes_);
  panes_->addWidget(receipts);
  auto* sync = new SyncPane(environment_, panes_);
  panes_->addWidget(sync);
  panes_->addWidget(new UpdatePane(environment_, panes_));

  message_->setObjectName("appearance-dialog-message");
  // Texts are shown literally; with automatic detection, a message that happens to contain tags
  // would be rendered as rich text.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setFont(posFont(14, QFont::DemiBold));
  message_->hide();
  messageTimer_->setSingleShot(true);
  connect(messageTimer_, &QTimer::timeout, message_, &QWidget::hide);

  // The same path as a click, so the buttons and the stack agree from the start. It also emits
  // tabSelected, but during construction no caller has been able to connect yet. The first tab is
  // printing or appearance, so this call starts no terminal check.
  selectTab(selected_);
  // The receipt settings load once per opening, whatever tab is shown.
  QTimer::singleShot(0, receipts, [receipts] { receipts->loadReceiptSettings(); });
}

// Does not compare with the current tab: clicking the selected tab again emits tabSelected again
// and, on the sync tab, runs the health check once more.
void AppearanceDialog::selectTab(AppearanceSettingsTab tab) {
  selected_ = tab;
  for (int i = 0; i < tabs_.size(); ++i) tabs_[i]->setSelected(kTabs[i] == tab);
  panes_->setCurrentIndex(int(tab));
  // Every opening of the sync pane checks the terminal again.
  if (tab == AppearanceSettingsTab::sync)
    if (auto* sync = qobject_cast<SyncPane*>(panes_->widget(int(tab)))) sync->healthCard()->run();
  emit tabSelected(tab);
}

// For printing this may be the environment's own widget or the placeholder, so test the type
// before casting.
QWidget* AppearanceDialog::pane(AppearanceSettingsTab tab) const {
  return panes_->widget(int(tab));
}

// A background of 0 selects the default dark fill. Any other value is read as ARGB with its alpha
// kept, so a colour needs its alpha byte: 0xFF336699 is opaque, while 0x00336699 would give an
// invisible fill.
void AppearanceDialog::showMessage(const QString& text, quint32 background) {
  const QColor colour = background == 0 ? QColor(15, 23, 42, 235) : QColor::fromRgba(background);
  const QString fill = QStringLiteral("rgba(%1,%2,%3,%4)")
                           .arg(colour.red())
                           .arg(colour.green())
                           .arg(colour.blue())
                           .arg(colour.alpha());
  message_->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; "
                                         "padding: 10px 16px;")
                              .arg(fill));
  message_->setText(text);
  // Leaves 24 px on each side of the card, within 200 to 560: a card of 1080 gives 560, one of 500
  // gives 452, and one of 230 gives 200 instead of 182. The width must be fixed before adjustSize,
  // which then finds the height of the wrapped text.
  const int width = qMin(560, card()->width() - 48);
  message_->setFixedWidth(qMax(200, width));
  message_->adjustSize();
  const QRect c = card()->geometry();
  // The label sits in no layout, so it is placed by hand: centred on the card and near its lower
  // edge. raise() then puts it above the panes.
  message_->move(c.left() + (c.width() - message_->width()) / 2,
                 c.bottom() - message_->height() - 20);
  message_->show();
  message_->raise();
  // Starting a running timer restarts it, so a message that replaces another still gets its full 4
  // seconds.
  messageTimer_->start(4000);
}

// Visibility depends on the ancestors as well, so this is empty while the dialog itself is hidden,
// even if a message has been set.
QString AppearanceDialog::messageText() const {
  return message_->isVisible() ? message_->text() : QString();
}

// The least and greatest heights are equal, so the card keeps one height whichever pane is shown.
// A window 768 high gives 720, and one 600 high gives 552, which leaves the 24 px edge above and
// below.
PosModalSurface::CardLimits AppearanceDialog::cardLimits(const QSize& window) const {
  const int height = qMin(720, window.height() - 48);
  return {.edge = 24, .maxWidth = 1080, .maxHeight = height, .minHeight = height};
}

void AppearanceDialog::windowSizeChanged(const QSize& window) {
  // Must use the same formula as cardLimits, so that the body fills the card exactly. The floor of
  // 0 matters for windows under 48 px, because a widget's fixed height may not be negative.
  body_->setFixedHeight(qMax(0, qMin(720, window.height() - 48)));
}

AppearanceDialog* showAppearanceDialog(QWidget* context, AppearanceDialogEnvironment environment,
                                       bool openOnPrinting) {
  auto* dialog = new AppearanceDialog(context, std::move(environment), openOnPrinting);
  // open() returns at once and does not wait for the dialog to close, so the caller gets a dialog
  // that is still on screen and can connect to its signals.
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_appearance_dialog.cpp"
#include "moc_appearance_panes.cpp"
