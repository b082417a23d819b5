#include "apps/pos/shared/i18n/pos_language_selector.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

constexpr int kButtonHeight = 40;
constexpr int kIconSize = 18;
constexpr int kEntryHeight = 48;
constexpr int kShortLabelWidth = 42;
constexpr int kMenuMinWidth = 220;
constexpr int kMenuMaxHeight = 420;
constexpr int kCodeRole = Qt::UserRole;
constexpr int kCurrentRole = Qt::UserRole + 1;

// Until the cashier skin is in place the accents come from the widget palette.
QColor skinPrimary(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor skinInk(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor skinBorder(const QPalette& palette) { return palette.color(QPalette::Mid); }

void paintLanguageIcon(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  QPen pen(color, 1.6);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const QRectF globe = box.adjusted(1.5, 1.5, -1.5, -1.5);
  painter.drawEllipse(globe);
  painter.drawEllipse(QRectF(globe.center().x() - globe.width() / 4, globe.top(), globe.width() / 2,
                             globe.height()));
  painter.drawLine(QPointF(globe.left(), globe.center().y()),
                   QPointF(globe.right(), globe.center().y()));
  painter.restore();
}

void paintArrow(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const QPointF c = box.center();
  QPainterPath path;
  path.moveTo(c.x() - 5, c.y() - 2.5);
  path.lineTo(c.x() + 5, c.y() - 2.5);
  path.lineTo(c.x(), c.y() + 2.5);
  path.closeSubpath();
  painter.drawPath(path);
  painter.restore();
}

QFont weighted(QFont font, QFont::Weight weight) {
  font.setWeight(weight);
  return font;
}

class LanguageEntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kEntryHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
      QColor hover = skinPrimary(option.palette);
      hover.setAlphaF(0.08);
      painter->fillRect(option.rect, hover);
    }
    const bool current = index.data(kCurrentRole).toBool();
    const QRect labelBox(option.rect.left() + 12, option.rect.top(), kShortLabelWidth,
                         option.rect.height());
    painter->setFont(weighted(option.font, QFont::Black));
    painter->setPen(current ? skinPrimary(option.palette) : skinInk(option.palette));
    painter->drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
                      index.data(Qt::UserRole + 2).toString());
    const QRect nameBox(labelBox.right() + 1, option.rect.top(),
                        option.rect.right() - labelBox.right() - 12, option.rect.height());
    painter->setFont(option.font);
    painter->setPen(skinInk(option.palette));
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, nameBox.width());
    painter->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
    painter->restore();
  }
};

}  // namespace

const QList<POSLanguageOption>& posLanguageOptions() {
  static const QList<POSLanguageOption> options = {
      {"es", "ES", "Español"},     {"en", "EN", "English"},   {"zh-CN", "中", "简体中文"},
      {"zh-TW", "繁", "繁體中文"}, {"fr", "FR", "Français"},  {"de", "DE", "Deutsch"},
      {"it", "IT", "Italiano"},    {"pt", "PT", "Português"}, {"ca", "CA", "Català"},
      {"nl", "NL", "Nederlands"},  {"ru", "RU", "Русский"},   {"ar", "AR", "العربية"},
      {"ja", "JA", "日本語"},      {"ko", "KO", "한국어"},    {"uk", "UK", "Українська"},
      {"ro", "RO", "Română"},      {"pl", "PL", "Polski"},    {"tr", "TR", "Türkçe"},
      {"el", "EL", "Ελληνικά"},    {"cs", "CS", "Čeština"},   {"sv", "SV", "Svenska"},
      {"da", "DA", "Dansk"},       {"no", "NO", "Norsk"},     {"fi", "FI", "Suomi"},
      {"hi", "HI", "हिन्दी"},       {"th", "TH", "ไทย"}};
  return options;
}

const POSLanguageOption& posLanguageOptionFor(QStringView code) {
  const QString normalized = normalizePOSLocale(code);
  const QList<POSLanguageOption>& options = posLanguageOptions();
  for (const POSLanguageOption& option : options) {
    if (option.languageCode == normalized) return option;
  }
  return options.front();
}

POSLanguageSelector::POSLanguageSelector(QString currentCode,
                                         std::function<void(const QString&)> onSelected,
                                         POSLanguageSelectorVariant variant, QWidget* parent)
    : QAbstractButton(parent), onSelected_(std::move(onSelected)), variant_(variant) {
  setObjectName(QStringLiteral("pos-language-selector"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kButtonHeight);
  if (variant_ == POSLanguageSelectorVariant::surface) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgba(0x0D0F172Au));
    shadow->setOffset(0, 3);
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);
  }
  connect(this, &QAbstractButton::clicked, this, &POSLanguageSelector::openMenu);
  setCurrentCode(currentCode);
}

POSLanguageSelector::~POSLanguageSelector() { delete menu_; }

void POSLanguageSelector::setCurrentCode(QStringView code) {
  currentCode_ = normalizePOSLocale(code);
  // The tooltip speaks the selector's language, not the surrounding screen's.
  setToolTip(posT(currentCode_, "language.tooltip"));
  setAccessibleName(currentOption().nativeName);
  updateGeometry();
  update();
}

QSize POSLanguageSelector::sizeHint() const {
  QFontMetrics metrics(weighted(font(), QFont::ExtraBold));
  const int text = metrics.horizontalAdvance(currentOption().nativeName);
  return QSize(12 + kIconSize + 8 + text + 4 + kIconSize + 10, kButtonHeight);
}

void POSLanguageSelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor textColor;
  QColor iconColor;
  if (variant_ == POSLanguageSelectorVariant::onPrimary) {
    textColor = iconColor = Qt::white;
    QColor fill(Qt::white);
    fill.setAlphaF(0.14);
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::white, 1));
    const qreal radius = box.height() / 2;
    painter.drawRoundedRect(box, radius, radius);
  } else {
    textColor = skinInk(palette());
    iconColor = skinPrimary(palette());
    painter.setBrush(Qt::white);
    painter.setPen(QPen(skinBorder(palette()), 1));
    painter.drawRoundedRect(box, 6, 6);
  }
  const qreal top = (height() - kIconSize) / 2.0;
  paintLanguageIcon(painter, QRectF(12, top, kIconSize, kIconSize), iconColor);
  const QRectF arrowBox(width() - 10 - kIconSize, top, kIconSize, kIconSize);
  paintArrow(painter, arrowBox, textColor);
  painter.setFont(weighted(font(), QFont::ExtraBold));
  painter.setPen(textColor);
  const QRectF textBox(12 + kIconSize + 8, 0, arrowBox.left() - 4 - (12 + kIconSize + 8), height());
  const QString name =
      QFontMetrics(painter.font())
          .elidedText(currentOption().nativeName, Qt::ElideRight, int(textBox.width()));
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, name);
}

QFrame* POSLanguageSelector::menu() const { return menu_; }
QListWidget* POSLanguageSelector::menuList() const { return list_; }

void POSLanguageSelector::openMenu() {
  delete menu_;
  menu_ = new QFrame(this, Qt::Popup);
  menu_->setObjectName(QStringLiteral("pos-language-selector-menu"));
  menu_->setFrameShape(QFrame::StyledPanel);
  menu_->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(menu_);
  layout->setContentsMargins(0, 4, 0, 4);
  list_ = new QListWidget(menu_);
  list_->setObjectName(QStringLiteral("pos-language-selector-list"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new LanguageEntryDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setMouseTracking(true);
  const POSLanguageOption& current = currentOption();
  QListWidgetItem* currentItem = nullptr;
  for (const POSLanguageOption& option : posLanguageOptions()) {
    auto* item = new QListWidgetItem(option.nativeName, list_);
    item->setData(kCodeRole, option.languageCode);
    item->setData(kCurrentRole, option.languageCode == current.languageCode);
    item->setData(Qt::UserRole + 2, option.shortLabel);
    item->setSizeHint(QSize(kMenuMinWidth, kEntryHeight));
    if (option.languageCode == current.languageCode) currentItem = item;
  }
  layout->addWidget(list_);
  const int contentHeight = kEntryHeight * list_->count() + layout->contentsMargins().top() +
                            layout->contentsMargins().bottom() + 2 * menu_->frameWidth();
  menu_->resize(qMax(kMenuMinWidth, width()), qMin(kMenuMaxHeight, contentHeight));
  list_->setCurrentItem(currentItem);
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { choose(item->data(kCodeRole).toString()); });
  connect(list_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { choose(item->data(kCodeRole).toString()); });
  menu_->move(mapToGlobal(QPoint(0, height() + 4)));
  menu_->show();
  list_->scrollToItem(currentItem, QAbstractItemView::PositionAtCenter);
  list_->setFocus();
}

void POSLanguageSelector::choose(const QString& code) {
  if (menu_) {
    menu_->hide();
    menu_->deleteLater();
    menu_ = nullptr;
    list_ = nullptr;
  }
  if (onSelected_) onSelected_(code);
  emit selected(code);
}

}  // namespace pos
