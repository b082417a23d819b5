/*
 * Builds the widgets for printer settings: an editable card for one printer profile, a button
 * whose menu adds a printer by connection type, a dialog explaining an unavailable type, and a
 * card listing printers bound to another terminal. The profile card works directly on the form it
 * is given: its handlers write edits into the form, then emit a signal naming the kind of edit. In
 * the other direction, refresh() copies form and spooler state into the widgets, so a change to
 * the form shows in the status line, default tile and border only after refresh() runs. Testing,
 * removing, choosing a default and taking over a printer are only requested through signals.
 */
#include "apps/pos/features/appearance/presentation/printer_profile_card.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/appearance/presentation/printer_profile_form.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Colours are 0xAARRGGBB. QColor::fromRgba() keeps the alpha byte, so the leading FF is what makes
// these opaque there; the plain QColor(QRgb) constructor ignores alpha.
constexpr QRgb kCardGrey = 0xFF667085;
constexpr QRgb kCardRed = 0xFFD92D20;
constexpr QRgb kAmberBorder = 0xFFF5A524;
constexpr QRgb kAmberFill = 0xFFFFF8E6;

// The arguments run English, Spanish, Chinese. All three have the same type, so swapping two of
// them still compiles and shows the wrong language.
QString cardText(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

QFont sizedFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// Wraps by default, because most callers pass help sentences; a caller that needs a single line
// turns wrapping off afterwards, as the status line does.
QLabel* smallLabel(const QString& text, QRgb colour, QWidget* parent) {
  QLabel* label = posPlainLabel(text, sizedFont(9.5), QColor::fromRgba(colour), parent);
  label->setWordWrap(true);
  return label;
}

QLabel* glyphLabel(SettingsGlyph glyph, QRgb colour, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setFixedSize(18, 18);
  icon->setPixmap(settingsGlyphIcon(glyph, QColor::fromRgba(colour)).pixmap(18, 18));
  return icon;
}

// Opens its own painter on the widget, so it may run only inside that widget's paintEvent and
// while no other painter is active on it.
void roundedCard(QWidget* widget, QColor fill, QColor border) {
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A 1-wide pen is centred on its path, so the half-pixel inset keeps the whole stroke inside the
  // widget: at width 100 the path runs from 0.5 to 99.5 and the line covers 0 to 1 and 99 to 100.
  path.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(path, fill);
  p.setPen(QPen(border, 1));
  p.drawPath(path);
}

// A field of the card: one line, up to 200 characters, on the form's controller.
PosVirtualInputField* cardField(PosTextEditingController* controller, const QString& label,
                                std::optional<QString> hint, PosVirtualKeyboardType keyboard,
                                const char* objectName, QWidget* parent) {
  PosVirtualInputFieldOptions options;
  options.keyboardType = keyboard;
  options.decoration.labelText = label;
  options.decoration.hintText = std::move(hint);
  options.maxLength = 200;
  auto* field = new PosVirtualInputField(controller, options, parent);
  field->setObjectName(objectName);
  return field;
}

}  // namespace

// The default-for-unmatched tile: a check when set, an empty radio otherwise.
class PrinterFallbackSelector : public QAbstractButton {
 public:
  // The labels start empty and get their text from display(), so the owner has to call that before
  // the tile means anything.
  explicit PrinterFallbackSelector(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("printer-default-selector");
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The left margin of 34 leaves room for the circle that paintEvent draws by hand from x 10 to
    // 28, with 6 to spare before the text. Change the two together.
    row->setContentsMargins(34, 8, 12, 8);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = posPlainLabel({}, sizedFont(10.5, QFont::DemiBold), QColor(0x1D2939), this);
    title_->setObjectName("printer-default-title");
    help_ = smallLabel({}, kCardGrey, this);
    help_->setObjectName("printer-default-help");
    // The labels cover much of the tile; making them transparent to the mouse lets presses on the
    // text go to the button itself.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    help_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title_);
    column->addWidget(help_);
    row->addLayout(column, 1);
  }
  // The only place where marked_ changes. The button is not made checkable, so a click alone never
  // flips the tile; it merely emits clicked() and the new state arrives here later.
  void display(bool marked, const QString& title, const QString& help) {
    marked_ = marked;
    title_->setText(title);
    QPalette palette = title_->palette();
    palette.setColor(
        QPalette::WindowText,
        marked ? QColor::fromRgba(CashierSkinTheme::of(this).primary) : QColor(0x1D2939));
    title_->setPalette(palette);
    help_->setText(help);
    // The setters above repaint only the labels; the tile's fill, border and circle depend on
    // marked_ and need their own repaint.
    update();
  }
  bool marked() const { return marked_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const QColor accent = QColor::fromRgba(skin.primary);
    QColor fill = marked_ ? accent : QColor(0xF2F4F7);
    // Alpha 22 of 255 is about 9 percent, so a marked tile gets a faint tint of the accent while
    // an unmarked one is solid grey.
    fill.setAlpha(marked_ ? 22 : 255);
    roundedCard(this, fill, marked_ ? accent : QColor::fromRgba(skin.border));
    // Created only after roundedCard() has returned, because its painter must have ended before a
    // second one can start on the same widget.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred vertically whatever height the help text gives the tile: at height 60 the circle
    // spans 21 to 39.
    const QRectF box(10, height() / 2.0 - 9, 18, 18);
    if (marked_) {
      p.setBrush(accent);
      p.setPen(Qt::NoPen);
      p.drawEllipse(box);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF{box.topLeft() + QPointF(4.5, 9.5), box.topLeft() + QPointF(8, 13),
                               box.topLeft() + QPointF(14, 6)});
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(kCardGrey), 1.6));
      // The 1.6 pen reaches 0.8 beyond its path, so an inset of 1 keeps the ring within the same
      // 18 by 18 box as the filled circle.
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
  }

 private:
  bool marked_ = false;
  QLabel* title_;
  QLabel* help_;
};

// Needs a live form, since it reads the form's fields without a test; the later handlers and
// refresh() check form_ first. The endpoint row is chosen here once from connectionType, so a
// profile of another type needs a new card.
PrinterProfileCard::PrinterProfileCard(PrinterProfileForm* form, QString langCode, bool removable,
                                       bool canTestPrint, QWidget* parent)
    : QWidget(parent), form_(form), lang_(std::move(langCode)), canTestPrint_(canTestPrint) {
  setObjectName(QStringLiteral("printer-profile-card-") + form->id);
  // langCode was moved into lang_ by the initialiser list and no longer holds the code, so the
  // rest of the constructor reads this copy.
  const QString lang = lang_;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(10);
  switch_ = new SettingsSwitch(this);
  switch_->setObjectName("printer-enabled-switch");
  controls->addWidget(switch_);
  auto* chip = posPlainLabel(printerConnectionTypeLabel(lang, form->connectionType),
                             sizedFont(9.5, QFont::DemiBold),
                             QColor::fromRgba(CashierSkinTheme::of(parent).primary), this);
  chip->setObjectName("printer-connection-type-chip");
  chip->setWordWrap(false);
  chip->setStyleSheet(
      QStringLiteral("QLabel { background: #EEF4FF; border-radius: 12px; padding: 0 10px; }"));
  // Twice the 12 px corner radius of the style sheet, which turns both ends of the chip into half
  // circles.
  chip->setFixedHeight(24);
  controls->addWidget(chip, 0, Qt::AlignVCenter);
  auto* name = cardField(form->name, cardText(lang, "Printer name", "Nombre", "打印机名称"),
                         std::nullopt, PosVirtualKeyboardType::text, "printer-name-field", this);
  controls->addWidget(name, 1);
  // The field edits the form's own controller, so there is no text to copy here; the signal only
  // reports that something outside the endpoint changed.
  connect(name, &PosVirtualInputField::textChanged, this,
          [this] { emit changed(PrinterFormEdit::other); });
  test_ = new SettingsActionButton(SettingsGlyph::print,
                                   cardText(lang, "Test print", "Probar impresión", "测试打印"),
                                   false, this);
  test_->setObjectName("printer-test-print-button");
  controls->addWidget(test_);
  connect(test_, &QAbstractButton::clicked, this, [this] { emit testPrintRequested(); });
  if (removable) {
    auto* remove = new QToolButton(this);
    remove->setObjectName("remove-printer-button");
    remove->setIcon(posIcon(PosIcon::close, QColor(kCardRed), 18));
    remove->setToolTip(cardText(lang, "Remove printer", "Eliminar impresora", "删除打印机"));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    controls->addWidget(remove);
    connect(remove, &QAbstractButton::clicked, this, [this] { emit removeRequested(); });
  }
  column->addLayout(controls);
  // Listens to clicked rather than toggled: refresh() calls setChecked(), which would emit toggled
  // and be mistaken for an edit by the user.
  connect(switch_, &QAbstractButton::clicked, this, [this](bool checked) {
    if (!form_) return;
    form_->enabled = checked;
    emit changed(PrinterFormEdit::enableSwitch);
  });

  auto* choices = new QHBoxLayout;
  choices->setSpacing(8);
  choices->addWidget(
      smallLabel(cardText(lang, "Bind to", "Vincular a", "绑定到"), kCardGrey, this));
  purpose_ = new QComboBox(this);
  purpose_->setObjectName("printer-purpose-dropdown");
  // The enum value travels as item data, so the order of the rows is free of the enum's numbering.
  // Reading a choice and finding the current row both go through that data, never through the row
  // index.
  for (POSPrinterPurpose p :
       {POSPrinterPurpose::kitchen, POSPrinterPurpose::bar, POSPrinterPurpose::frontReceipt})
    purpose_->addItem(printerPurposeLabel(lang, p), static_cast<int>(p));
  choices->addWidget(purpose_, 2);
  choices->addSpacing(12);
  choices->addWidget(smallLabel(cardText(lang, "Paper", "Papel", "纸宽"), kCardGrey, this));
  paper_ = new QComboBox(this);
  paper_->setObjectName("printer-paper-dropdown");
  for (POSPrinterPaperWidth w : {POSPrinterPaperWidth::mm58, POSPrinterPaperWidth::mm80})
    paper_->addItem(printerPaperWidthLabel(lang, w), static_cast<int>(w));
  choices->addWidget(paper_, 1);
  column->addLayout(choices);
  // activated fires only when the user picks a row. The setCurrentIndex() call in refresh() does
  // not emit it, so showing the form's value does not count as an edit.
  connect(purpose_, &QComboBox::activated, this, [this](int index) {
    if (!form_ || index < 0) return;
    form_->purpose = static_cast<POSPrinterPurpose>(purpose_->itemData(index).toInt());
    emit changed(PrinterFormEdit::other);
  });
  connect(paper_, &QComboBox::activated, this, [this](int index) {
    if (!form_ || index < 0) return;
    form_->paperWidth = static_cast<POSPrinterPaperWidth>(paper_->itemData(index).toInt());
    emit changed(PrinterFormEdit::other);
  });

  // Endpoint fields by type.
  const auto endpointEdited = [this] { emit changed(PrinterFormEdit::endpoint); };
  switch (form->connectionType) {
    case POSPrinterConnectionType::network: {
      auto* row = new QHBoxLayout;
      auto* host = cardField(form->host, cardText(lang, "Printer IP", "IP impresora", "打印机 IP"),
                             QStringLiteral("192.168.1.xxx"),
                             PosVirtualKeyboardType::networkAddress, "printer-host-field", this);
      auto* port = cardField(form->port, cardText(lang, "Port", "Puerto", "端口"), std::nullopt,
                             PosVirtualKeyboardType::integer, "printer-port-field", this);
      row->addWidget(host, 3);
      row->addWidget(port, 1);
      connect(host, &PosVirtualInputField::textChanged, this, endpointEdited);
      connect(port, &PosVirtualInputField::textChanged, this, endpointEdited);
      column->addLayout(row);
      break;
    }
    case POSPrinterConnectionType::bluetooth: {
      auto* row = new QHBoxLayout;
      auto* device = cardField(
          form->bluetoothDeviceName,
          cardText(lang, "Bluetooth device name", "Nombre Bluetooth", "蓝牙设备名称"), std::nullopt,
          PosVirtualKeyboardType::text, "printer-bluetooth-name-field", this);
      auto* address = cardField(
          form->bluetoothAddress,
          cardText(lang, "Bluetooth address", "Dirección Bluetooth", "蓝牙地址"), std::nullopt,
          PosVirtualKeyboardType::networkAddress, "printer-bluetooth-address-field", this);
      row->addWidget(device, 3);
      row->addWidget(address, 2);
      // The Bluetooth name is reported as other and only the address as an endpoint edit, so a
      // listener can tell a new label from a new target.
      connect(device, &PosVirtualInputField::textChanged, this,
              [this] { emit changed(PrinterFormEdit::other); });
      connect(address, &PosVirtualInputField::textChanged, this, endpointEdited);
      column->addLayout(row);
      break;
    }
    case POSPrinterConnectionType::usb: {
      column->addWidget(
          smallLabel(cardText(lang, "Select a system USB printer",
                              "Seleccionar impresora USB del sistema", "选择本机 USB 打印机"),
                     kCardGrey, this));
      auto* row = new QHBoxLayout;
      // The USB combo, refresh button and message are created together in this branch alone;
      // refresh() tests usb_ and then uses all three.
      usb_ = new QComboBox(this);
      // Sizes the box for 20 characters instead of the longest queue name, so a long system name
      // cannot stretch the card; the popup shortens such names at the right.
      usb_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      usb_->setMinimumContentsLength(20);
      usb_->view()->setTextElideMode(Qt::ElideRight);
      row->addWidget(usb_, 1);
      usbRefresh_ = new SettingsActionButton(SettingsGlyph::refresh, {}, false, this);
      usbRefresh_->setObjectName("system-usb-printer-refresh");
      usbRefresh_->setToolTip(cardText(lang, "Refresh system printers",
                                       "Actualizar impresoras del sistema", "重新检测本机打印机"));
      usbRefresh_->setFixedWidth(44);
      row->addWidget(usbRefresh_);
      column->addLayout(row);
      usbMessage_ = smallLabel({}, kCardGrey, this);
      usbMessage_->setObjectName("system-usb-printer-message");
      column->addWidget(usbMessage_);
      connect(usb_, &QComboBox::activated, this, &PrinterProfileCard::chooseUsb);
      // The card does not query the system itself. The owner does the detection and hands the
      // result back through refresh().
      connect(usbRefresh_, &QAbstractButton::clicked, this,
              [this] { emit refreshSystemPrinters(); });
      break;
    }
  }

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  statusIcon_ = new QLabel(this);
  statusIcon_->setFixedSize(18, 18);
  statusRow->addWidget(statusIcon_, 0, Qt::AlignVCenter);
  status_ = smallLabel({}, kCardGrey, this);
  status_->setObjectName("printer-status-line");
  status_->setWordWrap(false);  // one line: wrapped, it was laid out too tall
  statusRow->addWidget(status_, 1, Qt::AlignVCenter);
  column->addLayout(statusRow);

  fallback_ = new PrinterFallbackSelector(this);
  column->addWidget(fallback_);
  // Asks for the opposite of the current state but leaves the form alone, so the tile keeps its
  // look until the owner changes the flag and calls refresh().
  connect(fallback_, &QAbstractButton::clicked, this, [this] {
    if (form_) emit setDefaultRequested(!form_->defaultForUnmatched);
  });
  // Has to stay last, because refresh() writes to the switch, both combos, the status row and the
  // default tile created above.
  refresh({}, false);
}

// Brings the widgets in line with the form and emits no signal of the card, so it can be called
// from a handler of changed() without looping. Text fields are not touched, since they work on the
// form's controllers.
void PrinterProfileCard::refresh(const PrinterSpoolerList& spooler, bool testing) {
  if (!form_) return;
  // One snapshot feeds the test button, the icon and the status text, so the three cannot disagree
  // within a refresh.
  const NetworkESCPOSPrinterProfile profile = form_->toProfile();
  switch_->setChecked(form_->enabled);
  // findData() gives -1 for a value without a row, which leaves the combo with nothing selected
  // rather than a wrong entry.
  purpose_->setCurrentIndex(purpose_->findData(static_cast<int>(form_->purpose)));
  paper_->setCurrentIndex(paper_->findData(static_cast<int>(form_->paperWidth)));
  test_->setBusy(testing);
  // A profile that can print is not enough: the owner must allow tests and none may be running.
  // The status line below looks at the profile alone, so it can show a usable printer while this
  // button is disabled.
  test_->setEnabled(canTestPrint_ && !testing && profile.canPrint());
  if (usb_) buildUsbSelector(spooler);
  statusOk_ = profile.canPrint();
  const QRgb tone = statusOk_ ? kSettingsOkGreen : kCardGrey;
  statusIcon_->setPixmap(
      settingsGlyphIcon(statusOk_ ? SettingsGlyph::verified : SettingsGlyph::info,
                        QColor::fromRgba(tone))
          .pixmap(18, 18));
  status_->setText(printerProfileStatusText(lang_, profile));
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(tone));
  status_->setPalette(palette);
  fallback_->display(form_->defaultForUnmatched,
                     form_->defaultForUnmatched
                         ? cardText(lang_, "Default cashier printer",
                                    "Impresora predeterminada de caja", "默认收银打印机")
                         : cardText(lang_, "Set as default cashier printer",
                                    "Usar como predeterminada de caja", "设为默认收银打印机"),
                     cashierDefaultPrinterHelp(lang_, form_->purpose));
  // The border colour follows form_->enabled and is read only in paintEvent, so a flipped switch
  // needs this repaint.
  update();
}

PrinterProfileForm* PrinterProfileCard::form() const { return form_; }

QString PrinterProfileCard::statusText() const { return status_->text(); }

// Rebuilds the rows only if the form id, the saved printer id or the list of detected ids has
// changed; placeholder, enabled state and message are updated on each call. Repeated refreshes
// with the same list therefore leave the combo's rows and selection alone.
void PrinterProfileCard::buildUsbSelector(const PrinterSpoolerList& spooler) {
  QList<SystemPrinterEndpoint> candidates;
  QStringList ids;
  for (const SystemPrinterEndpoint& printer : spooler.printers) {
    if (!printer.isUsb()) continue;
    candidates.append(printer);
    ids.append(printer.id);
  }
  // Trimmed first, so an id made only of spaces counts as no selection.
  const QString selected = posTrim(form_->usbDeviceId->text());
  // Serves as both change marker and object name. With form id A, saved id p1 and detected p1 and
  // p2, it ends in "A:p1:p1|p2"; plugging in p3 makes it "A:p1:p1|p2|p3" and triggers a rebuild.
  const QString key = QStringLiteral("system-usb-printer-dropdown-") + form_->id + u':' + selected +
                      u':' + ids.join(u'|');
  if (key != usbKey_) {
    usbKey_ = key;
    // Kept for chooseUsb(), which needs the printer's plain name while the rows hold only a
    // formatted label and the id.
    usbCandidates_ = candidates;
    usb_->setObjectName(key);
    usb_->clear();
    // A saved printer that is absent now still gets a row, placed first, so the choice stays
    // visible. With p9 saved and p1 and p2 detected, the rows are p9, p1, p2 and the index becomes
    // 0; without the extra row the box would look unset.
    if (!selected.isEmpty() && !ids.contains(selected)) {
      QString name = posTrim(form_->usbDeviceName->text());
      if (name.isEmpty())
        name = cardText(lang_, "Saved printer", "Impresora guardada", "已保存打印机");
      usb_->addItem(
          name + cardText(lang_, " (not detected)", " (no detectada)", "（当前未检测到）"),
          selected);
    }
    for (const SystemPrinterEndpoint& printer : candidates)
      usb_->addItem(systemPrinterOptionLabel(lang_, printer), printer.id);
    // Set explicitly even for no selection, because Qt may select the first row by itself when an
    // empty combo is filled. Only index -1 lets the placeholder show.
    usb_->setCurrentIndex(selected.isEmpty() ? -1 : usb_->findData(selected));
  }
  usb_->setPlaceholderText(
      spooler.loading
          ? cardText(lang_, "Detecting printers...", "Detectando impresoras...", "正在检测打印机…")
          : cardText(lang_, "Select a printer", "Selecciona una impresora", "请选择打印机"));
  // Locked during detection, so the user does not pick from a list that is about to be replaced or
  // start a second detection.
  usb_->setEnabled(!spooler.loading);
  usbRefresh_->setEnabled(!spooler.loading);
  usbRefresh_->setBusy(spooler.loading);
  // Starts from grey on each call, so the red of an earlier error goes away once the spooler
  // reports none.
  QRgb tone = kCardGrey;
  // An error outranks the list: with printers found and an error set, the error is what is shown.
  if (!spooler.error.isEmpty()) {
    usbMessage_->setText(spooler.error);
    tone = kCardRed;
  } else if (!candidates.isEmpty()) {
    usbMessage_->setText(cardText(
        lang_,
        "The list comes from this computer. Confirm physical availability with a test print.",
        "La lista procede del sistema. Confirma la disponibilidad con una impresión de prueba.",
        "列表来自当前电脑的系统打印队列；是否真实在线请以测试打印出纸为准。"));
  } else {
    usbMessage_->setText(cardText(
        lang_, "No USB printer detected. Install and connect it in system settings, then refresh.",
        "No se detectó ninguna impresora USB. Instálala y conéctala en el sistema, luego "
        "actualiza.",
        "未检测到 USB 打印机。请先在系统设置中安装并连接打印机，然后刷新。"));
  }
  QPalette palette = usbMessage_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(tone));
  usbMessage_->setPalette(palette);
}

// Stores the id and then looks up the matching name. For the "not detected" row no candidate
// matches, so the saved name stays as it was and does not pick up the suffix from the label.
void PrinterProfileCard::chooseUsb(int index) {
  if (!form_ || index < 0) return;
  const QString id = usb_->itemData(index).toString();
  form_->usbDeviceId->setText(id);
  for (const SystemPrinterEndpoint& printer : usbCandidates_) {
    if (printer.id == id) {
      form_->usbDeviceName->setText(printer.name);
      break;
    }
  }
  // Emitted after both writes, so a listener reads an id and a name that belong together.
  emit changed(PrinterFormEdit::endpoint);
}

void PrinterProfileCard::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  // Without a form the card still paints, with the neutral border of a disabled printer.
  const bool enabled = form_ && form_->enabled;
  roundedCard(this, Qt::white, QColor::fromRgba(enabled ? skin.primary : skin.border));
}

namespace {

// One entry of the add menu: icon, label and help (or why it is unavailable), 48 high.
class PrinterTypeMenuItem : public QAbstractButton {
 public:
  PrinterTypeMenuItem(POSPrinterConnectionType type, bool supported, const QString& label,
                      const QString& help, QWidget* parent)
      : QAbstractButton(parent) {
    setObjectName(QStringLiteral("printer-type-menu-") + posPrinterConnectionTypeValue(type));
    // A disabled button emits no clicked(), so an unsupported type stays readable in the menu,
    // with its reason as help text, but cannot be chosen.
    setEnabled(supported);
    setFixedHeight(48);
    setMinimumWidth(340);
    setCursor(supported ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QRgb tone = supported ? 0xFF1D2939 : 0xFF98A2B3;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(10);
    row->addWidget(glyphLabel(SettingsGlyph::print, supported ? 0xFF2563EB : 0xFF98A2B3, this));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* title =
        posPlainLabel(label, sizedFont(10.5, QFont::DemiBold), QColor::fromRgba(tone), this);
    auto* text = posPlainLabel(help, sizedFont(9), QColor(kCardGrey), this);
    text->setObjectName("printer-type-menu-help");
    // Both lines stay unwrapped because the fixed height of 48 has room for one line each.
    for (QLabel* l : {title, text}) {
      l->setWordWrap(false);
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      column->addWidget(l);
    }
    row->addLayout(column, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Draws nothing unless an enabled row is hovered, which lets the menu's own background show
    // through.
    if (!underMouse() || !isEnabled()) return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0xF2F4F7));
  }
  // underMouse() is consulted only while painting, so entering and leaving each have to ask for a
  // repaint to move the highlight.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

}  // namespace

// isSupported is called once per type here and not kept, so the menu does not follow later changes
// in support; that takes a new button.
AddPrinterTypeButton::AddPrinterTypeButton(
    QString langCode, std::function<bool(POSPrinterConnectionType)> isSupported, QWidget* parent)
    : QToolButton(parent) {
  setObjectName("add-printer-type-button");
  setText(cardText(langCode, "Add printer", "Añadir impresora", "添加打印机"));
  setToolTip(
      cardText(langCode, "Choose printer type", "Elegir tipo de impresora", "选择打印机类型"));
  setIcon(posIcon(PosIcon::add, QColor::fromRgba(CashierSkinTheme::of(parent).primary), 18));
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setPopupMode(QToolButton::InstantPopup);
  setMinimumHeight(38);
  setCursor(Qt::PointingHandCursor);
  auto* menu = new QMenu(this);
  menu->setObjectName("printer-type-menu");
  for (POSPrinterConnectionType type :
       {POSPrinterConnectionType::network, POSPrinterConnectionType::bluetooth,
        POSPrinterConnectionType::usb}) {
    // An empty std::function would throw when called, so it is tested first and then counts as no
    // type being supported.
    const bool supported = isSupported && isSupported(type);
    // A plain action cannot show a second line of help, so a widget action hosts the custom row.
    // Both action and row are disabled for an unsupported type.
    auto* action = new QWidgetAction(menu);
    auto* item =
        new PrinterTypeMenuItem(type, supported, printerConnectionTypeLabel(langCode, type),
                                supported ? printerConnectionTypeHelp(langCode, type)
                                          : printerConnectionTypeUnavailable(langCode, type),
                                menu);
    action->setDefaultWidget(item);
    action->setEnabled(supported);
    menu->addAction(action);
    // Clicking a widget placed inside a menu does not close the menu, so it is hidden by hand.
    // Hiding comes before the signal, so a listener that opens a dialog does not do so beneath an
    // open popup.
    connect(item, &QAbstractButton::clicked, this, [this, menu, type] {
      menu->hide();
      emit typeChosen(type);
    });
  }
  setMenu(menu);
}

// Adds 78 to the text width: 16 margin, 18 icon, 8 gap, then 8 gap, 12 arrow and 16 margin.
// paintEvent lays out the same parts, so font or spacing changes must be made in both.
QSize AddPrinterTypeButton::sizeHint() const {
  return {QFontMetrics(posFont(14, QFont::DemiBold)).horizontalAdvance(text()) + 16 + 18 + 8 + 8 +
              12 + 16,
          38};
}

void AddPrinterTypeButton::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = isEnabled() ? QColor::fromRgba(skin.primary) : QColor(0xFF94A3B8);
  p.setPen(QPen(QColor::fromRgba(skin.border), 1));
  p.setBrush(isDown() ? posWithOpacity(skin.primary, 0.08) : QColor(Qt::white));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  const QFont face = posFont(14, QFont::DemiBold);
  p.setFont(face);
  // Measured as sizeHint measures, whatever the device drawn on: the width given fits the text.
  const QFontMetrics fm(face);
  constexpr int kArrow = 12;
  const int textWidth = fm.horizontalAdvance(text());
  // Centres icon, text and arrow as a group, but never closer than 8 to the left edge. With text
  // 90 wide, the hinted width of 168 gives (168 - 136) / 2 = 16.
  const int left = qMax(8, (width() - (18 + 8 + textWidth + 8 + kArrow)) / 2);
  paintPosIcon(p, PosIcon::add, QRectF(left, (height() - 18) / 2.0, 18, 18), ink);
  // The arrow follows the text but is held 8 from the right edge. For 90 of text at width 168 it
  // sits at 140 and leaves room for 94, so the text is drawn whole; at width 120 it sits at 100,
  // room falls to 62 and the text is elided.
  const int arrowLeft = qMin(width() - 8 - kArrow, left + 26 + textWidth + 8);
  const int room = arrowLeft - 4 - left - 26;
  p.setPen(ink);
  p.drawText(QRect(left + 26, 0, room, height()), Qt::AlignVCenter | Qt::TextDontClip,
             textWidth <= room ? text() : fm.elidedText(text(), Qt::ElideRight, room));
  const qreal mid = height() / 2.0;
  p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(arrowLeft, mid - 3), QPointF(arrowLeft + kArrow / 2.0, mid + 3),
                            QPointF(arrowLeft + kArrow, mid - 3)}));
}

// The language code is taken by value because a coroutine can outlive the caller's argument. The
// context widget is used only before the co_await, so it is not touched after the wait.
QCoro::Task<> showPrinterTypeUnavailable(QWidget* context, QString langCode,
                                         POSPrinterConnectionType type) {
  auto* body = posPlainLabel(printerConnectionTypeUnavailable(langCode, type), sizedFont(10.5),
                             QColor(0x344054), nullptr);
  body->setObjectName("printer-type-unavailable-text");
  body->setWordWrap(true);
  auto* close = posToneButton(posT(langCode, "common.close"),
                              QColor::fromRgba(CashierSkinTheme::of(context).primary), true);
  close->setObjectName("printer-type-unavailable-close");
  PosStyledDialogOptions options;
  options.maxWidth = 520;
  options.scrollable = false;
  auto* dialog =
      new PosStyledDialog(context, PosIcon::warning, printerConnectionTypeLabel(langCode, type),
                          body, {close}, options);
  dialog->setObjectName("printer-type-unavailable-dialog");
  dialog->setDismissOnBarrierTap(true);
  // The dialog deletes itself once closed, so code added after the co_await must not use the
  // pointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
  // open() returns at once; the wait happens in the co_await below, which keeps the event loop
  // running without a nested one.
  dialog->open();
  co_await posDialogFinished(dialog);
}

// Joins owner, endpoint and queue length, as in "Front · prn1:9100 · 3 queued". An unknown
// connection type or an empty device id leaves the endpoint out together with its separator.
QString printerBindingIssueDetail(QStringView lang, const POSPrinterBindingIssue& issue) {
  QString endpoint;
  if (issue.connectionType == QLatin1String("network"))
    endpoint = issue.host + u':' + QString::number(issue.port);
  else if (issue.connectionType == QLatin1String("bluetooth"))
    endpoint = issue.bluetoothDeviceId;
  else if (issue.connectionType == QLatin1String("usb"))
    endpoint = issue.usbDeviceId;
  QString line = issue.ownerTerminalName;
  if (!endpoint.isEmpty()) line += QStringLiteral(" · ") + endpoint;
  const QString count = QString::number(issue.pendingPrintJobCount);
  line += QStringLiteral(" · ") +
          posAdhocTextForLang(lang, count + QStringLiteral(" queued"),
                              count + QStringLiteral(" en cola"),
                              QStringLiteral("排队 ") + count + QStringLiteral(" 单"));
  return line;
}

// Shows a fixed snapshot: the issues and the takeover state are read only here, so a change in
// either needs a new card. A takingOverPrinterId of 0 means no takeover is running.
PrinterBindingIssuesCard::PrinterBindingIssuesCard(const QList<POSPrinterBindingIssue>& issues,
                                                   qint64 takingOverPrinterId, QString langCode,
                                                   bool canTakeOver, QWidget* parent)
    : QWidget(parent) {
  setObjectName("printer-binding-issues-card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* title =
      posPlainLabel(cardText(langCode, "Printers are still assigned to another POS",
                             "Hay impresoras asignadas a otro POS", "发现绑定在旧收银台的打印机"),
                    sizedFont(11, QFont::Bold), QColor(0x7A4D00), this);
  column->addWidget(title);
  column->addWidget(smallLabel(
      cardText(langCode,
               "A local test only proves connectivity. Server jobs require an eligible executor; "
               "take over after replacing a POS device.",
               "La prueba local solo confirma la conexión. Las tareas del servidor necesitan un "
               "ejecutor elegible; mueve la impresora al cambiar de POS.",
               "本机测试出纸只代表连接正常；服务器任务必须先切换执行终端。更换收银设备后请在这里"
               "完成一次安全接管。"),
      0xFF5F4B1E, this));
  for (const POSPrinterBindingIssue& issue : issues) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // An owner that is still online gets the orange error glyph, since that terminal is still
    // running; an offline owner gets a plain grey printer.
    row->addWidget(
        glyphLabel(issue.ownerTerminalOnline ? SettingsGlyph::error : SettingsGlyph::print,
                   issue.ownerTerminalOnline ? kSettingsWarnOrange : kCardGrey, this),
        0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name =
        posPlainLabel(issue.printerName, sizedFont(10.5, QFont::Bold), QColor(0x1D2939), this);
    name->setObjectName("printer-binding-issue-name");
    auto* detail = smallLabel(printerBindingIssueDetail(langCode, issue), kCardGrey, this);
    detail->setObjectName("printer-binding-issue-detail");
    text->addWidget(name);
    text->addWidget(detail);
    row->addLayout(text, 1);
    auto* use = new SettingsActionButton(
        SettingsGlyph::link, cardText(langCode, "Use this POS", "Usar este POS", "切换到本机"),
        true, this);
    use->setObjectName(QStringLiteral("printer-takeover-button-%1").arg(issue.printerId));
    // One running takeover locks the buttons of all rows, and only its own row shows as busy. With
    // printers 5 and 7 listed and 7 in progress, both are disabled and 7 alone is busy.
    use->setEnabled(canTakeOver && takingOverPrinterId == 0);
    use->setBusy(takingOverPrinterId != 0 && issue.printerId == takingOverPrinterId);
    // The issue is captured by copy, because the loop variable refers into the caller's list,
    // which may be gone by the time the button is clicked.
    connect(use, &QAbstractButton::clicked, this, [this, issue] { emit takeOverRequested(issue); });
    row->addWidget(use, 0, Qt::AlignVCenter);
    column->addLayout(row);
  }
}

// Uses the fixed amber pair and never asks the skin, so the notice looks the same under any skin.
void PrinterBindingIssuesCard::paintEvent(QPaintEvent*) {
  roundedCard(this, QColor::fromRgba(kAmberFill), QColor::fromRgba(kAmberBorder));
}

}  // namespace pos

#include "moc_printer_profile_card.cpp"
