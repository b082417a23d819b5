#include "apps/pos/features/appearance/presentation/printer_search_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr QRgb kBoundGreen = 0xFF15803D;
constexpr QRgb kMutedInk = 0xFF667085;

QString choiceText(const QString& lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

QString purposeLabel(const QString& lang, POSPrinterPurpose purpose) {
  switch (purpose) {
    case POSPrinterPurpose::kitchen:
      return choiceText(lang, "Production station: kitchen", "Partida de producción: cocina",
                        "出品档口：厨房");
    case POSPrinterPurpose::bar:
      return choiceText(lang, "Production station: bar", "Partida de producción: barra",
                        "出品档口：吧台");
    case POSPrinterPurpose::frontReceipt:
    case POSPrinterPurpose::backup:
      break;
  }
  return choiceText(lang, "Customer receipts and cashier tickets", "Tickets de cliente y caja",
                    "顾客小票与收银票据");
}

QString paperLabel(const QString& lang, POSPrinterPaperWidth width) {
  if (width == POSPrinterPaperWidth::mm58) return QStringLiteral("58mm");
  return choiceText(lang, "80mm recommended", "80mm recomendado", "80mm 推荐");
}

PosButton* chip(const QString& text, bool selected, const char* objectName, QWidget* parent) {
  auto* button = new PosButton(selected ? PosButton::Look::filled : PosButton::Look::quickChoice,
                               text, parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setCheckable(true);
  button->setChecked(selected);
  return button;
}

// Old parts are hidden at once and deleted from the event loop (one may be the button whose
// click is being handled).
void retire(QWidget* widget) {
  widget->hide();
  widget->deleteLater();
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) retire(widget);
    if (QLayout* inner = item->layout()) {
      clearLayout(inner);
      delete inner;
    }
    delete item;
  }
}

PosStyledDialogOptions choiceOptions() {
  PosStyledDialogOptions options;
  options.maxWidth = 700;
  options.maxHeight = 560;
  options.scrollable = false;
  options.contentPadding = 18;
  return options;
}

QWidget* freshBody() {
  auto* body = new QWidget;
  body->setObjectName("printer-choice-body");
  return body;
}

QCoro::Task<> runDiscovery(QPointer<PrinterDiscoveryDialog> dialog,
                           PrinterDiscoveryDialog::Discover discover,
                           QList<PrinterDiscoveryTarget> targets, QString lang) {
  QList<DiscoveredESCPOSPrinter> found;
  QString error;
  try {
    auto search = discover(targets);
    found = co_await search;
  } catch (...) {
    error = posPrinterOperationErrorMessage(lang, std::current_exception());
    found.clear();
  }
  if (dialog) dialog->searchFinished(std::move(found), std::move(error));
}

QCoro::Task<> runPairedRead(QPointer<BluetoothPrinterDialog> dialog,
                            BluetoothPrinterDialog::PairedPrinters paired) {
  QList<PairedBluetoothPrinterEndpoint> devices;
  QString error;
  try {
    auto read = paired();
    devices = co_await read;
  } catch (...) {
    error = posPrinterFailureText(std::current_exception());
    devices.clear();
  }
  if (dialog) dialog->readFinished(std::move(devices), std::move(error));
}

}  // namespace

PrinterChoiceDialog::PrinterChoiceDialog(QWidget* parent, QString lang, Texts texts,
                                         POSPrinterPurpose purpose)
    : PosStyledDialog(parent, PosIcon::print, texts.title, freshBody(), {}, choiceOptions()),
      lang_(std::move(lang)),
      texts_(std::move(texts)),
      purpose_(purpose) {
  setDismissOnBarrierTap(false);
  // Whoever opened it reads the choice after it closed, then deletes it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* body = findChild<QWidget*>("printer-choice-body");
  body->setMinimumHeight(560 - 58 - 2 * 18);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  const QColor ink = QColor::fromRgba(CashierSkinTheme::of(this).ink);
  if (!texts_.bannerTitle.isEmpty()) {
    auto* banner = new QWidget(body);
    banner->setObjectName("printer-choice-banner");
    banner->setAutoFillBackground(true);
    QPalette tint = banner->palette();
    tint.setColor(QPalette::Window, posWithOpacity(CashierSkinTheme::of(this).primary, 0.08));
    banner->setPalette(tint);
    auto* lines = new QVBoxLayout(banner);
    lines->setContentsMargins(12, 10, 12, 10);
    lines->addWidget(posPlainLabel(texts_.bannerTitle, posFont(14, QFont::Bold), ink, banner));
    QLabel* bannerBody = posPlainLabel(texts_.intro, posFont(13), ink, banner);
    bannerBody->setWordWrap(true);
    lines->addWidget(bannerBody);
    column->addWidget(banner);
  } else {
    QLabel* intro = posPlainLabel(texts_.intro, posFont(13), ink, body);
    intro->setObjectName("printer-choice-intro");
    intro->setWordWrap(true);
    column->addWidget(intro);
  }
  purposeChips_ = new QWidget(body);
  column->addWidget(purposeChips_);
  widthChips_ = new QWidget(body);
  column->addWidget(widthChips_);
  rebuildChips();

  auto* area = new QWidget(body);
  area->setObjectName("printer-choice-results");
  results_ = new QVBoxLayout(area);
  results_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(area, 1);

  auto* footer = new QHBoxLayout;
  QLabel* hint = posPlainLabel(texts_.footerHint, posFont(12), QColor::fromRgba(kMutedInk), body);
  hint->setObjectName("printer-choice-hint");
  hint->setWordWrap(true);
  footer->addWidget(hint, 1);
  rerunButton_ = new PosButton(PosButton::Look::outlined, texts_.rerunLabel, body);
  rerunButton_->setObjectName("printer-choice-rerun");
  rerunButton_->setPosIcon(PosIcon::refresh);
  connect(rerunButton_, &QAbstractButton::clicked, this, [this] { rerun(); });
  footer->addWidget(rerunButton_);
  column->addLayout(footer);
  rebuildResults();
}

void PrinterChoiceDialog::rebuildChips() {
  delete purposeChips_->layout();
  for (QWidget* child : purposeChips_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    retire(child);
  auto* purposes = new QHBoxLayout(purposeChips_);
  purposes->setContentsMargins(0, 0, 0, 0);
  purposes->setSpacing(8);
  for (POSPrinterPurpose p :
       {POSPrinterPurpose::kitchen, POSPrinterPurpose::bar, POSPrinterPurpose::frontReceipt}) {
    PosButton* button =
        chip(purposeLabel(lang_, p), p == purpose_, "printer-choice-purpose", purposeChips_);
    connect(button, &QAbstractButton::clicked, this, [this, p] {
      purpose_ = p;
      rebuildChips();
    });
    purposes->addWidget(button);
  }
  purposes->addStretch();

  delete widthChips_->layout();
  for (QWidget* child : widthChips_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    retire(child);
  auto* widths = new QHBoxLayout(widthChips_);
  widths->setContentsMargins(0, 0, 0, 0);
  widths->setSpacing(8);
  widths->addWidget(posPlainLabel(choiceText(lang_, "Paper width", "Ancho", "纸宽"),
                                  posFont(13, QFont::Bold),
                                  QColor::fromRgba(CashierSkinTheme::of(this).ink), widthChips_));
  for (POSPrinterPaperWidth w : {POSPrinterPaperWidth::mm58, POSPrinterPaperWidth::mm80}) {
    PosButton* button =
        chip(paperLabel(lang_, w), w == paperWidth_, "printer-choice-width", widthChips_);
    connect(button, &QAbstractButton::clicked, this, [this, w] {
      paperWidth_ = w;
      rebuildChips();
    });
    widths->addWidget(button);
  }
  widths->addStretch();
}

void PrinterChoiceDialog::setBusy() {
  busy_ = true;
  error_.clear();
  rebuildResults();
}

void PrinterChoiceDialog::setFailed(const QString& error) {
  busy_ = false;
  error_ = error;
  rows_.clear();
  rebuildResults();
}

void PrinterChoiceDialog::setRows(const QList<Row>& rows) {
  busy_ = false;
  error_.clear();
  rows_ = rows;
  rebuildResults();
}

void PrinterChoiceDialog::clearResults() { clearLayout(results_); }

QWidget* PrinterChoiceDialog::message(const QString& title, const QString& body) {
  auto* box = new QWidget;
  box->setObjectName("printer-choice-message");
  auto* column = new QVBoxLayout(box);
  column->setAlignment(Qt::AlignCenter);
  const QColor accent = QColor::fromRgba(CashierSkinTheme::of(this).primary);
  auto* icon = new QLabel(box);
  icon->setPixmap(posIcon(PosIcon::printDisabled, accent, 40).pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  QLabel* heading = posPlainLabel(title, posFont(16, QFont::Bold),
                                  QColor::fromRgba(CashierSkinTheme::of(this).ink), box);
  heading->setObjectName("printer-choice-message-title");
  heading->setAlignment(Qt::AlignCenter);
  heading->setMaximumWidth(460);
  heading->setWordWrap(true);
  column->addWidget(heading, 0, Qt::AlignHCenter);
  QLabel* text = posPlainLabel(body, posFont(13), QColor::fromRgba(kMutedInk), box);
  text->setObjectName("printer-choice-message-body");
  text->setAlignment(Qt::AlignCenter);
  text->setMaximumWidth(460);
  text->setWordWrap(true);
  column->addWidget(text, 0, Qt::AlignHCenter);
  return box;
}

QWidget* PrinterChoiceDialog::tile(const Row& row, int index) {
  auto* card = new QWidget;
  card->setObjectName("printer-choice-tile");
  auto* line = new QHBoxLayout(card);
  line->setContentsMargins(12, 8, 12, 8);
  line->setSpacing(12);
  const CashierSkinTheme& skin = CashierSkinTheme::of(this);
  auto* icon = new QLabel(card);
  icon->setPixmap(posIcon(PosIcon::print, QColor::fromRgba(skin.primary), 28).pixmap(28, 28));
  line->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title =
      posPlainLabel(row.title, posFont(15, QFont::Bold), QColor::fromRgba(skin.ink), card);
  title->setObjectName("printer-choice-tile-title");
  texts->addWidget(title);
  QLabel* subtitle = posPlainLabel(row.subtitle, posFont(12), QColor::fromRgba(kMutedInk), card);
  subtitle->setObjectName("printer-choice-tile-subtitle");
  texts->addWidget(subtitle);
  line->addLayout(texts, 1);
  QLabel* badge =
      posPlainLabel(row.bound ? choiceText(lang_, "Bound", "Vinculada", "已绑定")
                              : choiceText(lang_, "Ready", "Lista", "可绑定"),
                    posFont(12, QFont::Bold),
                    row.bound ? QColor::fromRgba(kBoundGreen) : QColor::fromRgba(kMutedInk), card);
  badge->setObjectName("printer-choice-tile-badge");
  line->addWidget(badge);
  auto* bind = new PosButton(PosButton::Look::filled,
                             row.bound ? choiceText(lang_, "Update", "Actualizar", "更新绑定")
                                       : choiceText(lang_, "Bind", "Vincular", "绑定"),
                             card);
  bind->setObjectName("printer-choice-tile-bind");
  connect(bind, &QAbstractButton::clicked, this, [this, index] { chooseRow(index); });
  line->addWidget(bind);
  return card;
}

void PrinterChoiceDialog::rebuildResults() {
  clearResults();
  rerunButton_->setEnabled(!busy_);
  if (busy_) {
    auto* box = new QWidget;
    box->setObjectName("printer-choice-busy");
    auto* column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(new PosProgressIndicator(box), 0, Qt::AlignHCenter);
    QLabel* text = posPlainLabel(texts_.busyText, posFont(13),
                                 QColor::fromRgba(CashierSkinTheme::of(this).ink), box);
    text->setObjectName("printer-choice-busy-text");
    column->addWidget(text, 0, Qt::AlignHCenter);
    results_->addWidget(box, 1);
    return;
  }
  if (!error_.isEmpty()) {
    results_->addWidget(message(texts_.errorTitle, error_), 1);
    return;
  }
  if (rows_.isEmpty()) {
    results_->addWidget(message(texts_.emptyTitle, texts_.emptyBody), 1);
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName("printer-choice-list");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  for (int i = 0; i < rows_.size(); ++i) rows->addWidget(tile(rows_[i], i));
  rows->addStretch();
  scroll->setWidget(list);
  results_->addWidget(scroll, 1);
}

// --- Discovery

PrinterDiscoveryDialog::PrinterDiscoveryDialog(QWidget* parent, QString lang,
                                               QList<POSPrinterFormEndpoint> forms,
                                               Discover discover)
    : PrinterChoiceDialog(
          parent, lang,
          {.title =
               choiceText(lang, "Search LAN printers", "Buscar impresoras LAN", "搜索局域网打印机"),
           .intro = choiceText(
               lang,
               "Choose the print target and paper width, then bind a discovered device. If none "
               "is found, close this window and enter the printer IP manually.",
               "Elige destino y ancho de papel, luego vincula un dispositivo. Si no aparece, "
               "introduce la IP manualmente.",
               "请选择打印目标和纸宽，再绑定搜索到的设备。搜索不到时，可关闭窗口后直接输入打印机 "
               "IP。"),
           .bannerTitle = {},
           .footerHint = choiceText(
               lang, "Tip: the printer and POS must be on the same router or local network.",
               "Nota: la impresora y el TPV deben estar en el mismo router o red local.",
               "提示：打印机必须和收银台连接到同一个路由器或同一局域网。"),
           .rerunLabel = choiceText(lang, "Search again", "Buscar de nuevo", "重新搜索"),
           .busyText =
               choiceText(lang, "Searching for printers on this network...",
                          "Buscando impresoras en esta red...", "正在搜索当前网络内的打印机…"),
           .errorTitle = choiceText(lang, "Search failed", "Error al buscar", "搜索失败"),
           .emptyTitle = choiceText(lang, "No reachable printers found",
                                    "No se encontraron impresoras", "没有找到可连接的打印机"),
           .emptyBody = choiceText(
               lang,
               "Make sure the POS and printer are connected to the same Wi-Fi/router, or enter "
               "the printer IP manually.",
               "Comprueba que TPV e impresora estén en el mismo Wi-Fi/router, o introduce la IP "
               "manualmente.",
               "请确认收银台和打印机连接到同一个 Wi-Fi/路由器，或直接输入打印机 IP。")},
          POSPrinterPurpose::bar),
      forms_(std::move(forms)),
      discover_(std::move(discover)) {
  setObjectName("printer-discovery-dialog");
  QTimer::singleShot(0, this, [this] { rerun(); });
}

bool PrinterDiscoveryDialog::isBound(const DiscoveredESCPOSPrinter& printer) const {
  return posDiscoveredPrinterIsBound(forms_, printer);
}

void PrinterDiscoveryDialog::rerun() {
  setBusy();
  runDiscovery(QPointer<PrinterDiscoveryDialog>(this), discover_,
               posPrinterDiscoveryTargets(forms_), lang());
}

void PrinterDiscoveryDialog::searchFinished(QList<DiscoveredESCPOSPrinter> found, QString error) {
  found_ = std::move(found);
  if (!error.isEmpty()) {
    found_.clear();
    setFailed(error);
    return;
  }
  QList<Row> rows;
  for (const DiscoveredESCPOSPrinter& printer : found_)
    rows.append({printer.endpoint(), posPrinterDiscoverySourceLabel(lang(), printer.source),
                 isBound(printer)});
  setRows(rows);
}

void PrinterDiscoveryDialog::chooseRow(int index) {
  if (index < 0 || index >= found_.size()) return;
  binding_ = PrinterDiscoveryBinding{found_[index], purpose(), paperWidth()};
  accept();
}

// --- Bluetooth

BluetoothPrinterDialog::BluetoothPrinterDialog(QWidget* parent, QString lang,
                                               QList<POSPrinterFormEndpoint> forms,
                                               QString bannerTitle, QString bannerBody,
                                               PairedPrinters paired)
    : PrinterChoiceDialog(
          parent, lang,
          {.title = choiceText(lang, "Select Bluetooth printer", "Elegir impresora Bluetooth",
                               "选择蓝牙打印机"),
           .intro = bannerBody,
           .bannerTitle = bannerTitle,
           .footerHint = choiceText(
               lang,
               "If nothing appears, check Bluetooth is on, the printer is paired, and Nearby "
               "devices permission is allowed.",
               "Si no aparece, comprueba Bluetooth, emparejamiento y permiso de dispositivos "
               "cercanos.",
               "搜索不到时，请检查蓝牙是否开启、打印机是否已配对，并允许 Quorvane POS "
               "访问附近设备。"),
           .rerunLabel = choiceText(lang, "Reload", "Recargar", "重新读取"),
           .busyText = choiceText(lang, "Loading paired Bluetooth devices...",
                                  "Cargando dispositivos Bluetooth...", "正在读取已配对蓝牙设备…"),
           .errorTitle = choiceText(lang, "Failed to load Bluetooth devices",
                                    "Error al cargar Bluetooth", "读取蓝牙设备失败"),
           .emptyTitle = choiceText(lang, "No paired Bluetooth printers",
                                    "No hay impresoras Bluetooth", "没有已配对蓝牙打印机"),
           .emptyBody = bannerBody},
          POSPrinterPurpose::frontReceipt),
      forms_(std::move(forms)),
      paired_(std::move(paired)) {
  setObjectName("bluetooth-printer-dialog");
  QTimer::singleShot(0, this, [this] { rerun(); });
}

bool BluetoothPrinterDialog::isBound(const PairedBluetoothPrinterEndpoint& device) const {
  return posBluetoothPrinterIsBound(forms_, device);
}

void BluetoothPrinterDialog::rerun() {
  setBusy();
  runPairedRead(QPointer<BluetoothPrinterDialog>(this), paired_);
}

void BluetoothPrinterDialog::readFinished(QList<PairedBluetoothPrinterEndpoint> devices,
                                          QString error) {
  devices_ = std::move(devices);
  if (!error.isEmpty()) {
    devices_.clear();
    setFailed(error);
    return;
  }
  QList<Row> rows;
  for (const PairedBluetoothPrinterEndpoint& device : devices_) {
    QString name = device.name.trimmed();
    if (name.isEmpty())
      name = choiceText(lang(), "Bluetooth printer", "Impresora Bluetooth", "蓝牙打印机");
    rows.append({name, device.address, isBound(device)});
  }
  setRows(rows);
}

void BluetoothPrinterDialog::chooseRow(int index) {
  if (index < 0 || index >= devices_.size()) return;
  binding_ = BluetoothPrinterBinding{devices_[index], purpose(), paperWidth()};
  accept();
}

// --- Showing them

namespace {

// Opens the dialog over the window and hands back its choice once it is closed.
template <class Dialog, class Binding>
QCoro::Task<std::optional<Binding>> choiceOf(QPointer<Dialog> dialog) {
  dialog->open();
  co_await posDialogFinished(dialog.data());
  std::optional<Binding> chosen;
  if (dialog) {
    chosen = dialog->binding();
    dialog->deleteLater();
  }
  co_return chosen;
}

}  // namespace

QCoro::Task<std::optional<PrinterDiscoveryBinding>> showPrinterDiscoveryDialog(
    QWidget* context, QString lang, QList<POSPrinterFormEndpoint> forms,
    PrinterDiscoveryDialog::Discover discover) {
  if (!context) co_return std::nullopt;
  QPointer<PrinterDiscoveryDialog> dialog =
      new PrinterDiscoveryDialog(context->window(), lang, std::move(forms), std::move(discover));
  auto choice = choiceOf<PrinterDiscoveryDialog, PrinterDiscoveryBinding>(dialog);
  std::optional<PrinterDiscoveryBinding> chosen = co_await choice;
  co_return chosen;
}

QCoro::Task<std::optional<BluetoothPrinterBinding>> showBluetoothPrinterDialog(
    QWidget* context, QString lang, QList<POSPrinterFormEndpoint> forms, QString bannerTitle,
    QString bannerBody, BluetoothPrinterDialog::PairedPrinters paired) {
  if (!context) co_return std::nullopt;
  QPointer<BluetoothPrinterDialog> dialog =
      new BluetoothPrinterDialog(context->window(), lang, std::move(forms), std::move(bannerTitle),
                                 std::move(bannerBody), std::move(paired));
  auto choice = choiceOf<BluetoothPrinterDialog, BluetoothPrinterBinding>(dialog);
  std::optional<BluetoothPrinterBinding> chosen = co_await choice;
  co_return chosen;
}

}  // namespace pos

#include "moc_printer_search_dialogs.cpp"
