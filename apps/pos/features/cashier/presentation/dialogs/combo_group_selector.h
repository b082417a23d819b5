// One combo group inside the item dialog: its options as tiles (picture, name, allergens,
// description, price), the stepper of a quantity group and, under a chosen option with options
// of its own, the component's option choices. Stateless: built from the dialog's choices and
// rebuilt after every change.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "apps/pos/features/cashier/domain/item_spec_selection.h"

namespace pos {

class PosRemoteImageLoader;

struct ComboSelectorActions {
  std::function<void(const ComboOption&)> select;
  std::function<void(const ComboOption&, int delta)> step;
  std::function<void(const ComboOption&, const SpecGroup&, const SpecOption&)> selectSpec;
  std::function<void(const ComboOption&, const SpecGroup&, const SpecOption&, int delta)> stepSpec;
};

// The square's letter without a picture: the name's first code point (a surrogate pair stays
// whole), "?" for an empty name.
QString comboOptionInitial(const QString& name);

// 58 × 58: the picture with rounded corners; an empty space while it loads or when it failed;
// without an address, a grey square with the name's initial.
class ComboOptionImage : public QWidget {
  Q_OBJECT
 public:
  ComboOptionImage(const ComboOption& option, PosRemoteImageLoader* images,
                   QWidget* parent = nullptr);
  bool showsPicture() const;
  bool showsInitial() const { return url_.isEmpty(); }
  QString initial() const { return initial_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString url_;
  QString initial_;
  QPointer<PosRemoteImageLoader> images_;
};

QWidget* buildComboGroupSelector(const ComboGroup& group, const ItemSpecSelection& selection,
                                 const QString& currency, const QString& langCode,
                                 PosRemoteImageLoader* images, const ComboSelectorActions& actions,
                                 QWidget* parent = nullptr);

}  // namespace pos
