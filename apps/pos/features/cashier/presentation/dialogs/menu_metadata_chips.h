// The menu's tag and allergen chips and the allergen declaration box, and the two option
// controls of the item dialogs: a choice chip and a quantity pill. Outside texts are drawn as
// plain text.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"

class QLabel;
class QLayout;

namespace pos {

// The presence of an allergen in words, by exact comparison ("Contains" reads "Unknown").
QString menuAllergenPresenceLabel(const QString& langCode, const QString& presenceType);

// A compact filled chip: an emoji, then the label.
class MenuBadgeChip : public QWidget {
  Q_OBJECT
 public:
  MenuBadgeChip(const QString& emoji, const QString& label, const QColor& foreground,
                const QColor& background, bool bold, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString emoji_;
  QString label_;
  QColor foreground_;
  QColor background_;
};

MenuBadgeChip* buildMenuTagChip(const MenuItemTag& tag, QWidget* parent = nullptr);
// Label "<name> · <presence>"; tooltip the presence, with "：" and the note when there is one.
MenuBadgeChip* buildMenuAllergenChip(const MenuItemAllergen& allergen, const QString& langCode,
                                     QWidget* parent = nullptr);

// The declaration box of a list of allergens; null for an empty list.
QWidget* buildMenuAllergenSection(const QList<MenuItemAllergen>& allergens, const QString& langCode,
                                  const QString& title, QWidget* parent = nullptr);

// A choice chip without a check mark, highlighted while selected.
class SpecChoiceChip : public QAbstractButton {
  Q_OBJECT
 public:
  SpecChoiceChip(const QString& label, bool selected, bool compact, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  // Another colour than the skin's for the selected look and the label.
  void setAccent(const QColor& accent) { accent_ = accent; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
  bool compact_;
  std::optional<QColor> accent_;
};

// A selected quantity option: the label, minus, the quantity, plus. Children are named
// `key` + "-minus", "-quantity" and "-plus".
QWidget* buildSpecQuantityPill(const QString& label, qint64 quantity, const QString& key,
                               std::function<void(int delta)> step, QWidget* parent = nullptr);

// Puts `next` in the place of `page` in `layout`. The old page leaves the tree at once (a control
// on it may be the sender of the change that led here, so it is deleted later) and the new
// one is shown at once, so that the dialog measures it right away.
void replaceDialogPage(QLayout* layout, QWidget*& page, QWidget* next);

// A wrapping row of widgets.
QWidget* buildMenuFlowRow(const QList<QWidget*>& widgets, QWidget* parent = nullptr);

// "Name", or "Name +€1.50" / "Name -€1.50" (the money format's own minus sign), with the
// price factor after the amount.
QString specOptionLabel(const QString& name, qint64 priceDeltaMinor, const QString& currency,
                        const QString& factor = {});

}  // namespace pos
