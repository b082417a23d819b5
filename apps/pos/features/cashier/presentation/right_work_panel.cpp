/*
 * Shows the right side of the cashier screen: a header with title, search and mode switch, two
 * retry notices, and the menu or table area below. Control runs in one direction: user actions go
 * to the CashierController, and render() brings the resulting state back into the widgets. The
 * header's children have no layout, so placeHeader() positions them by hand after each render and
 * resize. One search field serves both modes, and applying_ keeps text written by render() from
 * being sent back as typing.
 */
#include "apps/pos/features/cashier/presentation/right_work_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/menu_area.h"
#include "apps/pos/features/cashier/presentation/table_area.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

constexpr int kHeaderHeight = 48;
constexpr int kSearchWidth = 240;
constexpr int kSearchHeight = 36;
// The field draws its box below a 7-high band kept for a floating label.
constexpr int kFieldBand = 7;

// Moves each channel the given share of the way to 255: at 0.14 a channel of 100 becomes 122. A
// share of 0 keeps the colour and 1 gives white. The result is opaque, whatever the alpha of the
// input.
QColor lightened(QRgb colour, double towardWhite) {
  const QColor c = QColor::fromRgba(colour);
  auto mix = [towardWhite](int v) { return int(std::lround(v + (255 - v) * towardWhite)); };
  return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

bool isTables(CashierRightMode mode) { return mode == CashierRightMode::tables; }

}  // namespace

// --- Mode switch

RightModeSwitch::RightModeSwitch(QWidget* parent) : QWidget(parent), mode_(CashierRightMode::menu) {
  setObjectName("cashier-right-mode-switch");
  setFixedSize(214, 38);
  setCursor(Qt::PointingHandCursor);
}

void RightModeSwitch::setMode(CashierRightMode mode, const QString& langCode) {
  // The language counts as well as the mode, because the painted labels depend on it.
  if (mode == mode_ && lang_ == langCode) return;
  mode_ = mode;
  lang_ = langCode;
  update();
}

QRect RightModeSwitch::segmentRect(CashierRightMode mode) const {
  // The halves meet without gap or overlap, inside a 1 pixel border. At a width of 214, menu
  // covers x 1 to 106 and tables 107 to 212.
  const int half = width() / 2;
  return isTables(mode) ? QRect(half, 1, width() - half - 1, height() - 2)
                        : QRect(1, 1, half - 1, height() - 2);
}

void RightModeSwitch::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 140), 1));
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 19, 19);
  const QFont font = posFont(14, QFont::Bold);
  for (CashierRightMode mode : {CashierRightMode::menu, CashierRightMode::tables}) {
    const QRect segment = segmentRect(mode);
    const bool selected = mode == mode_;
    if (selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(segment).adjusted(1, 1, -1, -1), 17, 17);
    }
    const QColor ink = selected ? QColor::fromRgba(skin.primaryDeep) : QColor(Qt::white);
    const QString label = posT(lang_, isTables(mode) ? "cashier.table_mode" : "cashier.menu_mode");
    // Of a 106 pixel segment the label gets at most 70; the icon takes 18, the gap 6, and the rest
    // is margin.
    const int textWidth =
        std::min(segment.width() - 36, QFontMetrics(font).horizontalAdvance(label));
    // Centres icon, gap and label as one group: a 50 pixel label makes 74 in all, so drawing
    // starts 37 left of the centre.
    const int start = segment.center().x() - (18 + 6 + textWidth) / 2;
    paintCashierIcon(
        p, isTables(mode) ? QStringLiteral("table_restaurant") : QStringLiteral("grid_view"),
        QRectF(start, segment.center().y() - 9, 18, 18), ink);
    p.setFont(font);
    p.setPen(ink);
    // The label starts after the icon and gap, 24 in all. The 2 extra pixels are slack, so a label
    // that just fits is not elided.
    p.drawText(QRect(start + 24, segment.top(), textWidth + 2, segment.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(label, Qt::ElideRight, textWidth + 2));
  }
}

void RightModeSwitch::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Only reports the segment under the release point and leaves mode_ alone; the highlight moves
  // when setMode is called. A release on the border or outside the switch reports nothing, and one
  // on the selected segment is still reported.
  for (CashierRightMode mode : {CashierRightMode::menu, CashierRightMode::tables})
    if (segmentRect(mode).contains(at)) emit chosen(mode);
}

// --- Notices

CatalogRefreshNotice::CatalogRefreshNotice(const char* objectName, const char* retryObjectName,
                                           QWidget* parent)
    : QWidget(parent),
      message_(new QLabel),
      retry_(new PosButton(PosButton::Look::quickChoice, QString())) {
  setObjectName(objectName);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setMinimumWidth(1);  // wraps to what the bar gives
  message_->setFont(posFont(13, QFont::Medium));
  retry_->setObjectName(retryObjectName);
  retry_->setPosIcon(PosIcon::refresh);
  auto* layout = new QHBoxLayout(this);
  // The wide left margin leaves room for the warning icon, which paintEvent draws from x 14 to 34
  // and no layout knows about.
  layout->setContentsMargins(44, 8, 12, 8);
  layout->setSpacing(10);
  layout->addWidget(message_, 1);
  layout->addWidget(retry_, 0, Qt::AlignVCenter);
}

void CatalogRefreshNotice::setTexts(const QString& message, const QString& retryLabel) {
  message_->setText(message);
  retry_->setText(retryLabel);
}

void CatalogRefreshNotice::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(skin.softFill));
  p.setPen(QColor::fromRgba(skin.border));
  p.drawLine(0, height() - 1, width(), height() - 1);
  p.setRenderHint(QPainter::Antialiasing);
  paintCashierIcon(p, QStringLiteral("sync_problem"), QRectF(14, height() / 2.0 - 10, 20, 20),
                   QColor(0xD9, 0x77, 0x06));
}

// --- Header

class RightWorkPanel::Header : public QWidget {
 public:
  explicit Header(QWidget* parent) : QWidget(parent) { setObjectName("cashier-right-header"); }
  void setTitle(bool tables, const QString& title) {
    tables_ = tables;
    title_ = title;
    update();
  }
  // The x where the title has to end, set by placeHeader(); 0 means up to 14 pixels before the
  // header's right edge. Writing it does not repaint.
  int titleRight = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), lightened(skin.primary, 0.14));
    // Centred on kHeaderHeight and not on height(), so icon and title stay in the top row when the
    // narrow layout makes the header taller.
    paintCashierIcon(
        p, tables_ ? QStringLiteral("table_restaurant") : QStringLiteral("restaurant_menu"),
        QRectF(14, (kHeaderHeight - 22) / 2.0, 22, 22), Qt::white);
    const QFont font = posFont(17, QFont::Black);
    p.setFont(font);
    p.setPen(Qt::white);
    const int right = titleRight > 0 ? titleRight : width() - 14;
    p.drawText(QRect(44, 0, right - 44, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(title_, Qt::ElideRight, right - 44));
  }

 private:
  bool tables_ = false;
  QString title_;
};

// --- Panel

RightWorkPanel::RightWorkPanel(const CashierWorkspaceContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      header_(new Header(this)),
      buffer_(new PosTextEditingController(QString(), this)),
      catalogNotice_(new CatalogRefreshNotice("catalog-refresh-notice", "catalog-refresh-retry")),
      tableNotice_(new CatalogRefreshNotice("table-refresh-notice", "table-refresh-retry")) {
  setObjectName("cashier-right-work-panel");
  PosVirtualInputFieldOptions options;
  options.keyboardType = PosVirtualKeyboardType::search;
  options.maxLength = 200;
  options.maxLines = 1;
  options.textInputAction = PosTextInputAction::search;
  // The field and both buttons are children of the header without a layout, so placeHeader() has
  // to give them their place.
  search_ = new PosVirtualInputField(buffer_, options, header_);
  clear_ = new PosButton(PosButton::Look::headerIcon, QString(), header_);
  clear_->setObjectName("pos-search-clear");
  clear_->setPosIcon(PosIcon::close);
  clear_->setFixedSize(28, 28);
  switch_ = new RightModeSwitch(header_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(catalogNotice_);
  layout->addWidget(tableNotice_);
  auto* stackHolder = new QWidget;
  areas_ = new QStackedLayout(stackHolder);
  // Both areas exist for the panel's whole life; the stack only switches which one is shown.
  menu_ = new MenuArea(context_);
  tables_ = new TableArea(context_);
  areas_->addWidget(menu_);
  areas_->addWidget(tables_);
  layout->addWidget(stackHolder, 1);
  catalogNotice_->hide();
  tableNotice_->hide();

  // The handlers hold a guarded pointer, as the controller may be destroyed while the panel still
  // exists; they then do nothing.
  QPointer<CashierController> cashier = context_.cashier;
  // Forwards only what comes from the user; while render() writes the text, applying_ is set and
  // the signal is dropped.
  connect(search_, &PosVirtualInputField::textChanged, this, [this, cashier](const QString& text) {
    if (!applying_ && cashier) cashier->setSearchQuery(text);
  });
  // Does not touch the field itself. The controller's query is emptied, and the field follows at
  // the next render().
  connect(clear_, &QAbstractButton::clicked, this, [cashier] {
    if (cashier) cashier->setSearchQuery(QString());
  });
  connect(switch_, &RightModeSwitch::chosen, this, [cashier](CashierRightMode mode) {
    if (cashier) cashier->setRightMode(mode);
  });
  connect(catalogNotice_->retry(), &QAbstractButton::clicked, this, [cashier] {
    if (cashier) cashier->catalogRefresh().loadCatalog(true);
  });
  connect(tableNotice_->retry(), &QAbstractButton::clicked, this, [cashier] {
    if (cashier) cashier->catalogRefresh().refreshTables();
  });
  // Gives the header a valid arrangement before any state has been rendered.
  placeHeader();
}

void RightWorkPanel::render(const CashierState& state) {
  lang_ = state.langCode;
  tablesMode_ = isTables(state.rightMode);
  header_->setTitle(tablesMode_,
                    posT(lang_, tablesMode_ ? "cashier.table_title" : "cashier.menu_title"));
  // Each mode has its own query, so switching modes swaps the text in the shared field and neither
  // search is lost.
  const QString value = tablesMode_ ? state.tableSearchQuery : state.menuSearchQuery;
  // Written only when different, so a render caused by typing does not reset the text being
  // edited.
  if (buffer_->text() != value) {
    applying_ = true;
    buffer_->setText(value);
    applying_ = false;
  }
  // The object name follows the mode, so the one field is found under a different name in each.
  search_->setObjectName(tablesMode_ ? "pos-search-tables" : "pos-search-menu");
  PosInputDecoration decoration;
  decoration.hintText =
      posT(lang_, tablesMode_ ? "cashier.search_table_hint" : "cashier.search_menu_hint");
  decoration.prefixIcon = PosIcon::search;
  search_->setDecoration(decoration);
  clear_->setVisible(!value.isEmpty());
  clear_->setToolTip(posT(lang_, "cashier.search_clear"));
  switch_->setMode(state.rightMode, lang_);

  // A catalog error shows in this bar only while the status is ready; with any other status the
  // bar stays hidden.
  const bool catalogNotice =
      state.catalogStatus == CatalogStatus::ready && !state.catalogError.isEmpty();
  catalogNotice_->setVisible(catalogNotice);
  if (catalogNotice) catalogNotice_->setTexts(state.catalogError, posT(lang_, "common.retry"));
  // Depends neither on the mode nor on the catalog status, so both notices can be visible
  // together.
  tableNotice_->setVisible(!state.tableRefreshError.isEmpty());
  if (!state.tableRefreshError.isEmpty())
    tableNotice_->setTexts(state.tableRefreshError, posT(lang_, "common.retry"));

  // Only the area about to be shown is rendered, and before it is made current, so it appears with
  // the new state. The other keeps its last content until a render in its own mode.
  if (tablesMode_) {
    tables_->render(state);
    areas_->setCurrentWidget(tables_);
  } else {
    menu_->render(state);
    areas_->setCurrentWidget(menu_);
  }
  placeHeader();
}

void RightWorkPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeHeader();
}

// Wide puts everything in one row, laid out from the right edge; otherwise the search gets a
// second row and the mode switch is hidden. Taking 900 as a wide width, the switch starts at x
// 672, the search at 422, and the title ends at 412.
void RightWorkPanel::placeHeader() {
  wide_ = width() >= kWideHeader;
  const int w = width();
  const int fieldHeight = kSearchHeight + kFieldBand;
  if (wide_) {
    header_->setFixedHeight(kHeaderHeight);
    switch_->show();
    switch_->move(w - 14 - switch_->width(), (kHeaderHeight - switch_->height()) / 2);
    const int searchLeft = switch_->x() - 10 - kSearchWidth;
    // The field starts kFieldBand higher than its visible box, so that the box is what gets
    // centred: y is -1, and the box runs from 6 to 42 within the 48 pixel row.
    search_->setGeometry(searchLeft, (kHeaderHeight - kSearchHeight) / 2 - kFieldBand, kSearchWidth,
                         fieldHeight);
    header_->titleRight = searchLeft - 10;
  } else {
    // 48 for the title row, 36 for the search box and 10 below it make 94.
    header_->setFixedHeight(kHeaderHeight + kSearchHeight + 10);
    switch_->hide();
    // Starting at 41 puts the visible box at 48, right under the title row.
    search_->setGeometry(12, kHeaderHeight - kFieldBand, w - 24, fieldHeight);
    header_->titleRight = 0;
  }
  // Sits inside the field's right end and is centred on the visible box, not on the whole field.
  // It has to come after the search field is placed, since it reads that geometry.
  clear_->move(search_->geometry().right() - 6 - clear_->width(),
               search_->y() + kFieldBand + (kSearchHeight - clear_->height()) / 2);
  // Button and field are siblings that overlap, so the button has to be on top to be seen and
  // clicked.
  clear_->raise();
  // titleRight is a plain member, so a new title limit shows only after an explicit repaint.
  header_->update();
}

}  // namespace pos

#include "moc_right_work_panel.cpp"
