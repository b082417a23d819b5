/*
 * Shows and edits this terminal's printers: one form per printer holds the values, and a visual
 * card is drawn for each form. Methods change the forms or the state fields and then call
 * render(), which brings the widgets in line and reuses printer cards where it can. Loading starts
 * from the event loop and reads the stored settings, then the binding issues, then the system
 * printers. Saving, test prints, take-overs and searches go through hooks of the environment, and
 * the card can be destroyed while one runs, so a QPointer is checked before it is touched again.
 */
#include "apps/pos/features/appearance/presentation/printing_settings_pane.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/appearance/presentation/printer_profile_form.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

namespace {

using Profile = NetworkESCPOSPrinterProfile;
using Card = PrintingSettingsEnvironment::Card;

// The literals hold accents and Chinese characters as UTF-8, so they are decoded as UTF-8 before
// the language is chosen.
QString printingText(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// The endpoint test of loading and ordering: the type's endpoint field alone.
bool storedEndpoint(const Profile& profile) { return profile.hasEndpoint() || profile.canPrint(); }

// True for an empty list as well. One printer that is switched on, or one that has an endpoint
// though it is switched off, is enough to make the setup count as filled.
bool isEmptyPrinterSetup(const QList<Profile>& profiles) {
  return std::all_of(profiles.cbegin(), profiles.cend(), [](const Profile& profile) {
    return !profile.enabled && !profile.hasEndpoint();
  });
}

QLabel* greyHint(const QString& text, QWidget* parent) {
  QFont font;
  font.setPointSizeF(9.5);
  QLabel* label = posPlainLabel(text, font, QColor(0x667085), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QString NetworkPrinterConfigCard::text(const char* en, const char* es, const char* zh) const {
  return printingText(environment_.langCode, en, es, zh);
}

// The placeholder for an empty list. It starts switched off; handleProfileChanged turns it on when
// the cashier types an endpoint.
Profile NetworkPrinterConfigCard::defaultLocalReceiptProfile(QStringView lang) {
  Profile profile;
  profile.id = QStringLiteral("front");
  profile.name =
      printingText(lang, "Customer receipt printer", "Impresora de tickets", "顾客小票打印机");
  profile.purpose = POSPrinterPurpose::frontReceipt;
  profile.enabled = false;
  profile.port = 9100;
  profile.connectionType = POSPrinterConnectionType::network;
  profile.defaultForUnmatched = true;
  profile.paperWidth = POSPrinterPaperWidth::mm80;
  return profile;
}

QList<Profile> NetworkPrinterConfigCard::initialProfilesForSettings(
    const NetworkESCPOSPrinterSettings& settings, QStringView lang) {
  if (isEmptyPrinterSetup(settings.profiles)) return {defaultLocalReceiptProfile(lang)};
  QList<Profile> profiles = settings.profiles;
  // Printers with an endpoint come first, then the default one, then by name; equal ones keep
  // their stored order. Example: B with an endpoint, A as default without one, and C as default
  // with one are shown as C, B, A.
  std::stable_sort(profiles.begin(), profiles.end(), [](const Profile& a, const Profile& b) {
    const bool aEndpoint = storedEndpoint(a), bEndpoint = storedEndpoint(b);
    if (aEndpoint != bEndpoint) return aEndpoint;
    if (a.defaultForUnmatched != b.defaultForUnmatched) return a.defaultForUnmatched;
    return a.name < b.name;
  });
  return profiles;
}

NetworkPrinterConfigCard::NetworkPrinterConfigCard(PrintingSettingsEnvironment environment,
                                                   QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), pages_(new QStackedWidget(this)) {
  setObjectName("network-printer-config-card");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pages_);

  auto* loadingHint =
      new SettingsHintCard(SettingsGlyph::print,
                           text("Loading local printer settings...",
                                "Cargando configuración local...", "正在读取本机打印机设置…"),
                           pages_);
  loadingHint->setObjectName("printer-settings-loading");
  auto* loadingPage = new QWidget(pages_);
  auto* loadingColumn = new QVBoxLayout(loadingPage);
  loadingColumn->setContentsMargins(0, 0, 0, 0);
  loadingColumn->addWidget(loadingHint);
  // Has to be the first page added: render() picks page 0 while loading and page 1 afterwards.
  pages_->addWidget(loadingPage);

  auto* frame = new SettingsCardFrame(pages_);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* icon = new QLabel(frame);
  icon->setPixmap(settingsGlyphIcon(SettingsGlyph::route,
                                    QColor::fromRgba(CashierSkinTheme::of(parent).primary))
                      .pixmap(18, 18));
  header->addWidget(icon);
  QFont bold;
  bold.setPointSizeF(11.5);
  bold.setWeight(QFont::Bold);
  auto* title = posPlainLabel(
      text("Local physical printers", "Impresoras físicas locales", "本机实体打印机绑定"), bold,
      QColor(0x1D2939), frame);
  header->addWidget(title, 1);
  auto* search = new SettingsActionButton(
      SettingsGlyph::link, text("Search LAN printers", "Buscar impresoras LAN", "搜索局域网打印机"),
      false, frame);
  search->setObjectName("search-lan-printers-button");
  // Set once here; render() does not update this button as it does the save and routing buttons.
  search->setEnabled(static_cast<bool>(environment_.discoverPrinters));
  connect(search, &QAbstractButton::clicked, this, [this] { showDiscoverPrinters(); });
  header->addWidget(search);
  auto* add = new AddPrinterTypeButton(
      environment_.langCode, [this](POSPrinterConnectionType type) { return isSupported(type); },
      frame);
  connect(add, &AddPrinterTypeButton::typeChosen, this,
          [this](POSPrinterConnectionType type) { handleAddPrinterType(type); });
  header->addWidget(add);
  column->addLayout(header);
  column->addWidget(greyHint(
      text("80mm network ESC/POS printers are recommended, usually port 9100. Choose the paper "
           "width when adding a printer; test tickets use the selected 58/80mm layout.",
           "Se recomiendan impresoras ESC/POS de red de 80 mm, puerto 9100. Elige el ancho de "
           "papel; las pruebas usan plantilla de 58/80 mm.",
           "推荐使用 80mm 网口 ESC/POS 小票机，常见端口为 "
           "9100。添加打印机时请选择纸宽，测试打印会按 "
           "58/80mm 生成对应样张。"),
      frame));
  issuesProgress_ = new QProgressBar(frame);
  issuesProgress_->setObjectName("printer-binding-issues-progress");
  // A range from 0 to 0 makes Qt show a moving busy bar without a percentage, as there is no
  // progress to measure.
  issuesProgress_->setRange(0, 0);
  issuesProgress_->setTextVisible(false);
  issuesProgress_->setFixedHeight(3);
  column->addWidget(issuesProgress_);
  // Keeps the place between progress bar and status box for the issues card, which render() throws
  // away and builds anew.
  issuesHolder_ = new QVBoxLayout;
  issuesHolder_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(issuesHolder_);
  statusBox_ = posPlainLabel({}, "printer-config-status", frame);
  statusBox_->setWordWrap(true);
  column->addWidget(statusBox_);

  // The cards grow with the pane and scroll with it: a list scrolling inside the pane's own
  // scroll would catch the finger dragging the page.
  list_ = new QWidget(frame);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(10);
  list_->setObjectName("printer-profile-list");
  list_->setStyleSheet("#printer-profile-list { background: transparent; }");
  column->addWidget(list_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  save_ = new SettingsActionButton(SettingsGlyph::save,
                                   text("Save printers", "Guardar impresoras", "保存打印机绑定"),
                                   true, frame);
  save_->setObjectName("save-printer-bindings-button");
  connect(save_, &QAbstractButton::clicked, this, [this] { saveOnly(); });
  routes_ = new SettingsActionButton(SettingsGlyph::route,
                                     text("Test print routing", "Probar rutas", "打印路由测试"),
                                     false, frame);
  routes_->setObjectName("test-print-routing-button");
  connect(routes_, &QAbstractButton::clicked, this, [this] { testPrintRouting(); });
  actions->addWidget(save_);
  actions->addWidget(routes_);
  actions->addWidget(greyHint(text("Tip: enter the printer fixed IP on this store network.",
                                   "Nota: introduce la IP fija de la impresora en esta red.",
                                   "提示：请输入打印机在当前门店局域网内的固定 IP。"),
                              frame),
                     1);
  column->addLayout(actions);
  pages_->addWidget(frame);

  // Comes after all widgets are built, since render() uses them without a null check. This first
  // pass applies the starting state before anything is loaded.
  render();
  QPointer<NetworkPrinterConfigCard> self(this);
  // Loading waits for the event loop, so the constructor has returned before the first read
  // begins. With this as context object, the timer does not fire for a card that was destroyed
  // first.
  QTimer::singleShot(0, this, [self] {
    if (self) self->load();
  });
}

NetworkPrinterConfigCard::~NetworkPrinterConfigCard() = default;

// Converts what the fields hold at this moment, in display order and with forms that are still
// incomplete, so callers get a copy that later edits do not change.
QList<Profile> NetworkPrinterConfigCard::formProfiles() const {
  QList<Profile> profiles;
  for (const PrinterProfileForm* form : forms_) profiles.append(form->toProfile());
  return profiles;
}

// Passes on the raw text of the fields, neither trimmed nor parsed: a half-typed port goes out as
// it stands.
QList<POSPrinterFormEndpoint> NetworkPrinterConfigCard::formEndpoints() const {
  QList<POSPrinterFormEndpoint> endpoints;
  for (const PrinterProfileForm* form : forms_)
    endpoints.append({form->connectionType, form->host->text(), form->port->text(),
                      form->bluetoothAddress->text()});
  return endpoints;
}

PrinterProfileCard* NetworkPrinterConfigCard::cardOf(const PrinterProfileForm* form) const {
  return cards_.value(form, nullptr);
}

// A missing mayTakeOver hook counts as permission; one that is set is asked anew at each call, so
// the answer is not cached here.
bool NetworkPrinterConfigCard::canTakeOver() const {
  return environment_.takeOver && (!environment_.mayTakeOver || environment_.mayTakeOver());
}

// The discovery service decides if there is one. Without it only network printers count as
// supported, so the USB and Bluetooth choices end in the notice that the type is unavailable.
bool NetworkPrinterConfigCard::isSupported(POSPrinterConnectionType type) const {
  if (environment_.discovery) return environment_.discovery->isConnectionTypeSupported(type);
  return type == POSPrinterConnectionType::network;
}

QCoro::Task<> NetworkPrinterConfigCard::load() {
  QPointer<NetworkPrinterConfigCard> self(this);
  bool failed = false;
  try {
    auto loading = loadSettings();
    co_await loading;
  } catch (...) {
    failed = true;
  }
  // Success needs nothing more here, because loadSettings() has already rendered it. Failed reads
  // of issues or system printers are caught where they happen, so they do not lead to the text
  // below.
  if (!failed || !self) co_return;
  // Ends the loading page so that the error can be seen. scope_ is set only after a good read of
  // the settings, so after a failed one refuseWithoutScope() still holds back saving and test
  // prints, which would write over what is stored.
  loading_ = false;
  statusIsError_ = true;
  status_ = text(
      "Could not safely load this restaurant’s printer settings. Check the restaurant and "
      "reopen this page. Existing settings were not deleted.",
      "No se pudieron leer de forma segura las impresoras de este restaurante. Comprueba el "
      "restaurante y vuelve a abrir esta página. No se borraron los ajustes.",
      "无法安全读取当前门店的打印配置。请核对门店后重新打开此页面；原配置未删除。");
  render();
}

QCoro::Task<> NetworkPrinterConfigCard::loadSettings() {
  QPointer<NetworkPrinterConfigCard> self(this);
  auto reading = NetworkESCPOSPrinterSettings::load(environment_.preferences);
  const NetworkESCPOSPrinterSettings settings = co_await reading;
  if (!self) co_return;
  const QList<Profile> profiles = initialProfilesForSettings(settings, environment_.langCode);
  // Settings that carry no scope get a default one. After a good read scope_ therefore has a
  // value, and refuseWithoutScope() lets the actions through.
  scope_ = settings.scope.value_or(POSPrinterSettingsScope{});
  // Renders while loading_ is still set, so the loading page stays up until the render() further
  // down.
  replaceProfiles(profiles);
  loading_ = false;
  // The page stays usable in this case. A later save writes the settings with this mark cleared.
  if (settings.unassignedLegacy) {
    statusIsError_ = true;
    status_ = text(
        "Older local printer settings were preserved but have no verified restaurant owner. "
        "Check this restaurant’s cloud settings, or select the devices again and save.",
        "Se conservaron los ajustes locales antiguos, pero no se puede verificar su restaurante. "
        "Revisa la configuración de este restaurante o vuelve a seleccionar y guardar los "
        "dispositivos.",
        "旧版本地打印配置已保留，但无法确认所属门店。请核对当前门店的云端配置，或重新选择设备并保存"
        "。");
  }
  render();
  // Both reads run after the page is shown, one after the other, so the cashier can already edit.
  // The card may go during the first, hence the check before the second.
  auto issues = loadBindingIssues();
  co_await issues;
  if (!self) co_return;
  auto printers = loadSystemPrinters();
  co_await printers;
}

QCoro::Task<> NetworkPrinterConfigCard::loadBindingIssues() {
  if (!environment_.loadBindingIssues) co_return;
  QPointer<NetworkPrinterConfigCard> self(this);
  bindingIssuesLoading_ = true;
  render();
  // Tells a failed read from an empty result: without a value the previous issues stay, while an
  // empty list removes the issues card.
  std::optional<QList<POSPrinterBindingIssue>> issues;
  try {
    auto reading = environment_.loadBindingIssues();
    issues = co_await reading;
  } catch (...) {
    // Silent: the previous list stays.
  }
  if (!self) co_return;
  if (issues) bindingIssues_ = *issues;
  bindingIssuesLoading_ = false;
  render();
}

QCoro::Task<> NetworkPrinterConfigCard::loadSystemPrinters() {
  if (!isSupported(POSPrinterConnectionType::usb) || !environment_.discovery) co_return;
  QPointer<NetworkPrinterConfigCard> self(this);
  // This reference keeps the service alive during the wait, even if the card and its environment
  // are destroyed.
  const std::shared_ptr<PrinterDiscoveryService> discovery = environment_.discovery;
  spooler_.loading = true;
  spooler_.error.clear();
  render();
  std::optional<QList<SystemPrinterEndpoint>> printers;
  try {
    auto listing = discovery->systemPrinters();
    printers = co_await listing;
  } catch (...) {
  }
  if (!self) co_return;
  // A failed read sets only the error text. Printers from an earlier read stay in the list, and
  // addUsbPrinter() can still offer them.
  if (printers)
    spooler_.printers = *printers;
  else
    spooler_.error = text("Could not read system printers. Check print permission and retry.",
                          "No se pudieron leer las impresoras. Revisa los permisos e inténtalo "
                          "de nuevo.",
                          "无法读取本机打印机，请检查系统打印权限后重试。");
  spooler_.loading = false;
  render();
}

// An empty text hides the status box, as render() shows it only when there is something to say.
void NetworkPrinterConfigCard::setStatus(const QString& text, bool isError) {
  status_ = text;
  statusIsError_ = isError;
  render();
}

void NetworkPrinterConfigCard::setSaving(bool saving) {
  saving_ = saving;
  render();
}

void NetworkPrinterConfigCard::setBindingIssues(QList<POSPrinterBindingIssue> issues) {
  bindingIssues_ = std::move(issues);
  render();
}

void NetworkPrinterConfigCard::setTakingOverPrinterId(qint64 printerId) {
  takingOverPrinterId_ = printerId;
  render();
}

// Leaves forms_ alone: the caller has to take the form out of that list itself, or render() would
// build a new card for a form about to be deleted.
void NetworkPrinterConfigCard::disposeForm(PrinterProfileForm* form) {
  // A card may be inside one of its own signals: both go on the next turn.
  if (PrinterProfileCard* card = cards_.take(form)) {
    card->hide();
    card->deleteLater();
  }
  cardRemovable_.remove(form);
  form->deleteLater();
}

// Drops the current forms with any edits not yet saved and builds new ones from the profiles, in
// the order given. The caller sorts them beforehand, as initialProfilesForSettings does.
void NetworkPrinterConfigCard::replaceProfiles(const QList<Profile>& profiles) {
  for (PrinterProfileForm* form : std::as_const(forms_)) disposeForm(form);
  forms_.clear();
  for (const Profile& profile : profiles) forms_.append(new PrinterProfileForm(profile, this));
  render();
}

// Adds the form without drawing it, so the caller has to call render() when its changes are
// complete.
void NetworkPrinterConfigCard::appendForm(const Profile& profile) {
  forms_.append(new PrinterProfileForm(profile, this));
}

void NetworkPrinterConfigCard::handleProfileChanged(PrinterProfileForm* form,
                                                    PrinterFormEdit edit) {
  // A removed form lives on until its deferred deletion, and its card can still signal; such late
  // edits are ignored.
  if (!forms_.contains(form)) return;
  const Profile profile = form->toProfile();
  if (printerFormHasEndpoint(profile)) {
    // Switched off stays off; typing an endpoint turns the printer on.
    if (edit == PrinterFormEdit::endpoint) form->enabled = true;
    // Another printer blocks the promotion below only if it is marked as default and can print. If
    // the present default has no usable endpoint, the first other printer that is switched on and
    // gets one becomes a default, unless it is for the kitchen.
    const bool otherDefault = std::any_of(forms_.cbegin(), forms_.cend(), [form](auto* other) {
      return other != form && other->defaultForUnmatched && other->toProfile().canPrint();
    });
    if (form->enabled && form->purpose != POSPrinterPurpose::kitchen && !otherDefault)
      form->defaultForUnmatched = true;
  }
  // The last message described the state before this edit, so it is taken down.
  status_.clear();
  statusIsError_ = false;
  render();
}

// Leaves exactly one default, however it is called. Example with printers A and B: setDefault(B,
// true) clears A; setDefault(B, false) clears both, and the first one, A, gets the mark;
// setDefault(A, false) hands it straight back to A.
void NetworkPrinterConfigCard::setDefault(PrinterProfileForm* form, bool flag) {
  for (PrinterProfileForm* each : std::as_const(forms_))
    each->defaultForUnmatched = each == form ? flag : false;
  if (!forms_.isEmpty() && std::none_of(forms_.cbegin(), forms_.cend(),
                                        [](auto* each) { return each->defaultForUnmatched; }))
    forms_.first()->defaultForUnmatched = true;
  render();
}

void NetworkPrinterConfigCard::removePrinter(PrinterProfileForm* form) {
  // A second request for the same form finds it gone from the list and stops here, so it is not
  // disposed of twice.
  if (!forms_.removeOne(form)) return;
  disposeForm(form);
  // The list is not left empty: removing the last printer brings back the switched-off
  // placeholder.
  if (forms_.isEmpty()) appendForm(defaultLocalReceiptProfile(environment_.langCode));
  render();
}

QString NetworkPrinterConfigCard::newId(const char* prefix) const {
  using namespace std::chrono;
  qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const auto taken = [this](const QString& id) {
    return std::any_of(forms_.cbegin(), forms_.cend(), [&](auto* form) { return form->id == id; });
  };
  // Two printers added within one microsecond, or a clock that was set back, can give a number
  // already in use. It then counts up until the id is free: if custom_100 is taken, the result is
  // custom_101. Only the ids of the present forms are compared.
  QString id = QString::fromLatin1(prefix) + QString::number(micros);
  while (taken(id)) id = QString::fromLatin1(prefix) + QString::number(++micros);
  return id;
}

void NetworkPrinterConfigCard::addNetworkPrinter() {
  Profile profile;
  profile.id = newId("custom_");
  profile.name = text("Customer receipt printer", "Impresora de tickets", "顾客小票打印机");
  profile.purpose = POSPrinterPurpose::frontReceipt;
  // The host is left for the cashier to type; port 9100 is the usual one for network receipt
  // printers, as the hint at the top of the card says.
  profile.port = 9100;
  appendForm(profile);
  render();
}

void NetworkPrinterConfigCard::addUsbPrinter() {
  // Works from the last list of system printers and starts no new read. Before the first read has
  // finished there are no candidates.
  QList<SystemPrinterEndpoint> candidates;
  for (const SystemPrinterEndpoint& printer : spooler_.printers)
    if (printer.isUsb() && printer.isAvailable) candidates.append(printer);
  Profile profile;
  profile.id = newId("usb_");
  profile.name = text("USB receipt printer", "Impresora USB", "USB 小票打印机");
  profile.purpose = POSPrinterPurpose::frontReceipt;
  profile.connectionType = POSPrinterConnectionType::usb;
  profile.port = 9100;
  // The device is filled in only when exactly one USB printer is available. With none, or with two
  // or more, no device id is set here and the form gets a general name, so the choice stays with
  // the cashier.
  if (candidates.size() == 1) {
    profile.usbDeviceId = candidates.first().id;
    profile.usbDeviceName = candidates.first().name;
  } else {
    profile.usbDeviceName = text("USB printer", "Impresora USB", "USB 打印机");
  }
  appendForm(profile);
  render();
}

QCoro::Task<> NetworkPrinterConfigCard::handleAddPrinterType(POSPrinterConnectionType type) {
  QPointer<NetworkPrinterConfigCard> self(this);
  // Network printers skip the check for platform support and need no dialog: the form appears at
  // once and is filled in by hand.
  if (type == POSPrinterConnectionType::network) {
    addNetworkPrinter();
    co_return;
  }
  if (!isSupported(type)) {
    auto showing = showPrinterTypeUnavailable(this, environment_.langCode, type);
    co_await showing;
    co_return;
  }
  if (type == POSPrinterConnectionType::usb) {
    addUsbPrinter();
    co_return;
  }
  if (!environment_.pickBluetoothPrinter) co_return;
  auto picking = environment_.pickBluetoothPrinter(this, formEndpoints());
  const std::optional<BluetoothPrinterBinding> binding = co_await picking;
  // The picker worked on a copy of the endpoints. The forms may have changed since, so the binding
  // looks for a match in the present forms again.
  if (self && binding) bindBluetoothPrinter(*binding);
}

void NetworkPrinterConfigCard::bindBluetoothPrinter(const BluetoothPrinterBinding& binding) {
  // Both sides are trimmed and put in upper case before they are compared, so a hand-typed address
  // in small letters still finds its form.
  const QString address = posTrim(binding.device.address).toUpper();
  // Choosing a device that already has a form updates that form instead of adding a second one for
  // the same printer. If several match, the first is used.
  PrinterProfileForm* match = nullptr;
  for (PrinterProfileForm* form : std::as_const(forms_)) {
    if (form->connectionType == POSPrinterConnectionType::bluetooth &&
        posTrim(form->bluetoothAddress->text()).toUpper() == address) {
      match = form;
      break;
    }
  }
  // Worked out before a form is changed. A kitchen printer does not become the default here;
  // another one does if no switched-on default can print. So a default that is switched off gives
  // way to a newly bound bar printer.
  const bool becomesDefault =
      binding.purpose != POSPrinterPurpose::kitchen &&
      std::none_of(forms_.cbegin(), forms_.cend(), [](auto* form) {
        return form->defaultForUnmatched && form->enabled && form->toProfile().canPrint();
      });
  // The old marks are cleared first, so that the bound printer ends up as the only default.
  if (becomesDefault)
    for (PrinterProfileForm* form : std::as_const(forms_)) form->defaultForUnmatched = false;
  if (match) {
    match->purpose = binding.purpose;
    match->paperWidth = binding.paperWidth;
    // Picking the printer turns it on, even if its form had been switched off before.
    match->enabled = true;
    match->bluetoothDeviceName->setText(binding.device.name);
    if (becomesDefault) match->defaultForUnmatched = true;
  } else {
    Profile profile;
    profile.id = newId("bluetooth_");
    profile.name = posTrim(binding.device.name);
    if (profile.name.isEmpty())
      profile.name = defaultPrinterName(environment_.langCode, binding.purpose);
    profile.purpose = binding.purpose;
    profile.enabled = true;
    profile.port = 9100;
    profile.connectionType = POSPrinterConnectionType::bluetooth;
    // Stored as the device reported it; the trimmed upper-case form above serves only for
    // comparing.
    profile.bluetoothAddress = binding.device.address;
    profile.bluetoothDeviceName = binding.device.name;
    profile.defaultForUnmatched = becomesDefault;
    profile.paperWidth = binding.paperWidth;
    appendForm(profile);
  }
  render();
}

void NetworkPrinterConfigCard::bindDiscoveredPrinter(const PrinterDiscoveryBinding& binding) {
  PrinterProfileForm* match = nullptr;
  for (PrinterProfileForm* form : std::as_const(forms_)) {
    if (form->connectionType != POSPrinterConnectionType::network ||
        posTrim(form->host->text()) != binding.printer.host)
      continue;
    bool ok = false;
    // An empty or non-numeric port sets ok to false, so a half-typed form matches nothing instead
    // of passing as port 0. Host and port both have to agree: the same host with 9100 in the form
    // and 9101 found is treated as a different printer and gets a form of its own.
    const qint64 port = posTrim(form->port->text()).toLongLong(&ok);
    if (ok && port == binding.printer.port) {
      match = form;
      break;
    }
  }
  const bool becomesDefault =
      binding.purpose != POSPrinterPurpose::kitchen &&
      std::none_of(forms_.cbegin(), forms_.cend(), [](auto* form) {
        return form->defaultForUnmatched && form->enabled && !posTrim(form->host->text()).isEmpty();
      });
  if (becomesDefault)
    for (PrinterProfileForm* form : std::as_const(forms_)) form->defaultForUnmatched = false;
  if (match) {
    match->purpose = binding.purpose;
    match->paperWidth = binding.paperWidth;
    match->enabled = true;
    // A name the cashier gave is kept; only a blank one is filled from the chosen purpose.
    if (posTrim(match->name->text()).isEmpty())
      match->name->setText(defaultPrinterName(environment_.langCode, binding.purpose));
    if (becomesDefault) match->defaultForUnmatched = true;
  } else {
    Profile profile;
    profile.id = newId("discovered_");
    profile.name = defaultPrinterName(environment_.langCode, binding.purpose);
    profile.purpose = binding.purpose;
    profile.enabled = true;
    profile.host = binding.printer.host;
    profile.port = binding.printer.port;
    profile.defaultForUnmatched = becomesDefault;
    profile.paperWidth = binding.paperWidth;
    appendForm(profile);
  }
  render();
}

QCoro::Task<> NetworkPrinterConfigCard::showDiscoverPrinters() {
  if (!environment_.discoverPrinters) co_return;
  QPointer<NetworkPrinterConfigCard> self(this);
  auto searching = environment_.discoverPrinters(this, formEndpoints());
  const std::optional<PrinterDiscoveryBinding> binding = co_await searching;
  // No binding means that the dialog was closed without a choice, and the forms stay as they were.
  if (self && binding) bindDiscoveredPrinter(*binding);
}

// Returns true if the caller has to stop, and has then already shown why. Callers ask it last
// among their conditions, because of that message: an action that is unavailable or already
// running stays silent.
bool NetworkPrinterConfigCard::refuseWithoutScope() {
  if (scope_) return false;
  // The settings store's own refusal, a fixed English text as every store failure is.
  const QString failure = posPrinterOperationErrorMessage(
      environment_.langCode,
      QStringLiteral("Reopen printer settings after verifying the restaurant."));
  setStatus(failure, true);
  showPrintingSettingsSnack(this, failure, kPosPrinterFailureColor);
  return true;
}

// Runs one environment hook and tidies up after it. The hook is taken by value, so its captures
// live as long as this coroutine; flag points into the card, so it may be written only once the
// card is known to exist.
QCoro::Task<> NetworkPrinterConfigCard::runHook(std::function<QCoro::Task<>()> hook, bool* flag) {
  QPointer<NetworkPrinterConfigCard> self(this);
  std::exception_ptr failure;
  try {
    auto running = hook();
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (flag) *flag = false;
  // Only an exception that the hook let through arrives here. Otherwise the status that the hook
  // set itself is left standing.
  if (failure) {
    status_ = posPrinterErrorText(failure);
    statusIsError_ = true;
  }
  render();
}

QCoro::Task<> NetworkPrinterConfigCard::saveOnly() {
  if (!environment_.save || saving_ || refuseWithoutScope()) co_return;
  // Set before the hook starts, so a second click finds saving_ true and does nothing. The routing
  // test is held back by the same flag, and runHook clears it whether the save worked or threw.
  setSaving(true);
  const Card self(this);
  auto saving = runHook([this, self] { return environment_.save(self); }, &saving_);
  co_await saving;
}

QCoro::Task<> NetworkPrinterConfigCard::testPrintProfile(QString formId) {
  // One test page at a time for the whole card: while any printer's id is set, requests for the
  // others are ignored too.
  if (!environment_.testPrint || !testingProfileId_.isEmpty() || refuseWithoutScope()) co_return;
  QPointer<NetworkPrinterConfigCard> self(this);
  testingProfileId_ = formId;
  render();
  auto printing =
      runHook([this, self, formId] { return environment_.testPrint(self, formId); }, nullptr);
  co_await printing;
  // The running test is marked by an id, not a bool, so runHook gets no flag and the mark is
  // cleared here after success and failure alike.
  if (self) {
    testingProfileId_.clear();
    render();
  }
}

QCoro::Task<> NetworkPrinterConfigCard::testPrintRouting() {
  if (!environment_.testRouting || saving_ || testingRoutes_ || refuseWithoutScope()) co_return;
  // Set before the hook starts, so further clicks are ignored; runHook resets it through the
  // pointer it is given.
  testingRoutes_ = true;
  render();
  const Card self(this);
  auto printing = runHook([this, self] { return environment_.testRouting(self); }, &testingRoutes_);
  co_await printing;
}

QCoro::Task<> NetworkPrinterConfigCard::takeOverPrinter(POSPrinterBindingIssue issue) {
  // takingOver_ covers the time when the question is open and no row is marked yet; the printer id
  // covers the move itself. Either one blocks a second take-over.
  if (!canTakeOver() || takingOver_ || takingOverPrinterId_ != 0) co_return;
  // The spinner waits for the confirmation: the hook marks the row once the move is asked.
  takingOver_ = true;
  const Card self(this);
  auto taking =
      runHook([this, self, issue] { return environment_.takeOver(self, issue); }, &takingOver_);
  co_await taking;
  // Reached after a move, a refusal and a failure alike, so the row does not stay marked.
  if (self) setTakingOverPrinterId(0);
}

// Draws the whole card from its fields and keeps no state of its own beyond the widgets. Methods
// therefore change their fields first and call this last; a field changed without it stays
// invisible until the next call.
void NetworkPrinterConfigCard::render() {
  pages_->setCurrentIndex(loading_ ? 0 : 1);
  issuesProgress_->setVisible(bindingIssuesLoading_);
  // Hidden at once but deleted on a later turn, because a render can be reached from within this
  // card's own take-over signal.
  if (issuesCard_) {
    issuesCard_->hide();
    issuesCard_->deleteLater();
    issuesCard_ = nullptr;
  }
  if (!bindingIssues_.isEmpty()) {
    auto* card = new PrinterBindingIssuesCard(bindingIssues_, takingOverPrinterId_,
                                              environment_.langCode, canTakeOver(), this);
    // The returned task is dropped on purpose: a QCoro coroutine runs on without its handle, and
    // exceptions from the hook are caught in runHook.
    connect(card, &PrinterBindingIssuesCard::takeOverRequested, this,
            [this](const POSPrinterBindingIssue& issue) { takeOverPrinter(issue); });
    issuesHolder_->addWidget(card);
    issuesCard_ = card;
  }
  statusBox_->setVisible(!status_.isEmpty());
  statusBox_->setText(status_);
  statusBox_->setStyleSheet(
      statusIsError_
          ? QStringLiteral("QLabel { background: #FEF3F2; color: #B42318; border: 1px solid "
                           "#FECDCA; border-radius: 10px; padding: 10px 12px; }")
          : QStringLiteral("QLabel { background: #ECFDF3; color: #067647; border: 1px solid "
                           "#ABEFC6; border-radius: 10px; padding: 10px 12px; }"));
  renderCards();
  save_->setBusy(saving_);
  // A missing hook keeps the button off for as long as the card lives; otherwise it is off only
  // while a save runs.
  save_->setEnabled(static_cast<bool>(environment_.save) && !saving_);
  routes_->setBusy(testingRoutes_);
  routes_->setEnabled(static_cast<bool>(environment_.testRouting) && !saving_ && !testingRoutes_);
}

void NetworkPrinterConfigCard::renderCards() {
  // With a single printer its card offers no removal; from two printers on, all of them do.
  const bool removable = forms_.size() >= 2;
  while (listLayout_->count() > 0) delete listLayout_->takeAt(0);
  // The loop above deleted only the layout's items, not the cards in them. The cards are put back
  // here in the order of forms_, so a changed order shows without building them anew.
  for (PrinterProfileForm* form : std::as_const(forms_)) {
    PrinterProfileCard* card = cards_.value(form, nullptr);
    // Whether a card offers removal is fixed when it is built, so going from one printer to two,
    // or back, replaces the cards concerned. In other cases the card is kept, and with it the
    // field the cashier is typing in.
    if (card && cardRemovable_.value(form) != removable) {
      card->hide();
      card->deleteLater();
      card = nullptr;
    }
    if (!card) {
      card = new PrinterProfileCard(form, environment_.langCode, removable,
                                    static_cast<bool>(environment_.testPrint), list_);
      // The card outlives a removed form for a moment, as both are deleted later. The slots
      // therefore hold the form through a guard and do nothing once it is gone.
      QPointer<PrinterProfileForm> guard(form);
      connect(card, &PrinterProfileCard::changed, this, [this, guard](PrinterFormEdit edit) {
        if (guard) handleProfileChanged(guard, edit);
      });
      connect(card, &PrinterProfileCard::refreshSystemPrinters, this,
              [this] { loadSystemPrinters(); });
      connect(card, &PrinterProfileCard::setDefaultRequested, this, [this, guard](bool flag) {
        if (guard) setDefault(guard, flag);
      });
      connect(card, &PrinterProfileCard::removeRequested, this, [this, guard] {
        if (guard) removePrinter(guard);
      });
      connect(card, &PrinterProfileCard::testPrintRequested, this, [this, guard] {
        if (guard) testPrintProfile(guard->id);
      });
      // Overwrites the entry of a card replaced above, so the old one, which is about to be
      // deleted, can no longer be found through the map.
      cards_.insert(form, card);
      cardRemovable_.insert(form, removable);
    }
    // Runs for kept cards as well as new ones, so a fresh list of system printers or a test that
    // starts or ends reaches them all.
    card->refresh(spooler_, testingProfileId_ == form->id);
    listLayout_->addWidget(card);
    card->show();
  }
}

// Draws nothing of its own; what is seen comes from the child widgets.
void NetworkPrinterConfigCard::paintEvent(QPaintEvent*) {}

// Climbs from the given widget, which counts itself, to the nearest AppearanceDialog and shows the
// text there. With a null widget or no such dialog above it, the text is dropped without an error.
void showPrintingSettingsSnack(QWidget* from, const QString& text, quint32 background) {
  for (QWidget* widget = from; widget; widget = widget->parentWidget())
    if (auto* dialog = qobject_cast<AppearanceDialog*>(widget)) {
      dialog->showMessage(text, background);
      return;
    }
}

PrintingSettingsPane::PrintingSettingsPane(PrintingSettingsEnvironment environment, QWidget* parent)
    : QWidget(parent) {
  setObjectName("printing-settings-pane");
  // Copied first, because the environment is moved into the card further down while the texts
  // after it still need the language.
  const QString lang = environment.langCode;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(14);
  column->addWidget(settingsPaneTitle(
      appearanceSettingsTabLabel(lang, AppearanceSettingsTab::printing),
      printingText(lang, "Review POS print behavior. Printers and routing are managed in Kelvorn.",
                   "Revisa impresión del TPV. Impresoras y rutas se gestionan en Kelvorn.",
                   "查看收银台打印策略，打印机绑定和路由由商户后台统一维护。")));
  card_ = new NetworkPrinterConfigCard(std::move(environment), content);
  column->addWidget(card_);
  auto* grid = new QGridLayout;
  grid->setSpacing(12);
  struct Info {
    SettingsGlyph glyph;
    QString title, body;
  };
  const Info infos[] = {
      {SettingsGlyph::print,
       printingText(lang, "Printer binding", "Vinculación de impresora", "打印机绑定"),
       printingText(lang, "Printers, Spoolette and station routing are configured in Kelvorn.",
                    "Impresoras, agente y rutas se configuran en Kelvorn.",
                    "打印机、Spoolette 和档口路由在商户后台配置，避免每台收银机重复维护。")},
      {SettingsGlyph::receipt,
       printingText(lang, "Customer receipt", "Ticket de cliente", "顾客小票"),
       printingText(lang,
                    "Printed after checkout by receipt preferences; fiscal invoices use compliance "
                    "flow.",
                    "Se imprime al cobrar; facturas fiscales siguen el flujo fiscal.",
                    "收银台结账后按票据偏好打印；正式发票走财政合规流程。")},
      {SettingsGlyph::route,
       printingText(lang, "Kitchen / bar tickets", "Tickets cocina / barra", "厨房 / 吧台单"),
       printingText(lang, "After order submission, backend print jobs route by production station.",
                    "Los trabajos de impresión se enrutan por estación.",
                    "提交点餐和加菜后，后端打印任务按出品档口分发。")},
      {SettingsGlyph::error, printingText(lang, "Retry failures", "Reintentar fallos", "失败重试"),
       printingText(lang,
                    "Print jobs run silently; failures appear in print tasks and sync status for "
                    "retry.",
                    "La impresión se ejecuta en silencio; los fallos aparecen en impresión y "
                    "sincronización.",
                    "打印任务静默执行；失败会进入打印任务列表和同步状态，恢复后可重试。")},
  };
  // Fills two columns row by row: i / 2 is the row and i % 2 the column, so tile 2 starts the
  // second row and tile 3 stands beside it. The limit has to match the number of entries in infos.
  for (int i = 0; i < 4; ++i)
    grid->addWidget(new SettingInfoCard(infos[i].glyph, infos[i].title, infos[i].body, content),
                    i / 2, i % 2);
  column->addLayout(grid);
  auto* hint = new SettingsHintCard(
      SettingsGlyph::info,
      printingText(lang,
                   "To change printer IP, templates or routing, use Kelvorn > Devices / Printing.",
                   "Para IP, plantillas o rutas, usa Kelvorn > Dispositivos / Impresión.",
                   "如果需要修改打印机 IP、票据模板或档口路由，请到商户后台「设备 / 打印」维护。"),
      content);
  column->addWidget(hint);
  // Takes up spare height, so the content stays at the top when the pane is taller than it needs.
  column->addStretch();
  QScrollArea* scroll = settingsPaneScroll(content, this);
  scroll->setObjectName("printing-settings-scroll-view");
  outer->addWidget(scroll);
}

}  // namespace pos

#include "moc_printing_settings_pane.cpp"
