// What the three panels of the benefits dialog share: the coloured notice boxes, the segment
// switch, the preview rows, announcing a changed notice, and a panel base whose drawn parts
// are rebuilt on every change while its fields (and what is typed in them) stay.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace pos {

class CashierDialogButton;

enum class BenefitsTone { amber, green, red, info };

// An icon (a Material name) beside bold plain text in a rounded box of `tone`; `key` is the
// box's objectName (none: no key). The label is the box's child named "<key>-text".
QWidget* benefitsBanner(const QString& icon, const QString& text, BenefitsTone tone,
                        const QString& key, QWidget* parent);

// A row of segments, one selected; `chosen` gets the index of a tapped enabled segment while
// the switch reacts.
class BenefitsSegments : public QWidget {
  Q_OBJECT
 public:
  struct Segment {
    QString text;
    QString icon;
    bool enabled = true;
  };
  BenefitsSegments(const QList<Segment>& segments, int selected, bool reacts,
                   std::function<void(int)> chosen, QWidget* parent);
  QList<CashierDialogButton*> buttons() const { return buttons_; }

 private:
  QList<CashierDialogButton*> buttons_;
};

// A label and an amount side by side; `emphasised` larger and heavier.
QWidget* benefitsPreviewRow(const QString& label, const QString& amount, bool emphasised,
                            const QColor& amountColour, QWidget* parent);

// The action buttons of a form, right-aligned, each at least 48 high.
QWidget* benefitsButtonRow(const QList<QWidget*>& buttons, QWidget* parent);
// A task that does nothing, for an action that has no callback.
QCoro::Task<> benefitsNothingToRun();
// Awaits `task` and drops its answer (the panels read outcomes from the state).
QCoro::Task<> benefitsIgnoreAnswer(QCoro::Task<bool> task);

// Tells assistive technology that a notice's text changed (only when it did).
void benefitsAnnounce(QWidget* notice, const QString& text, QString& lastAnnounced);

// Awaits `action`; what it throws becomes the text the panel shows (none when it ended well):
// a service error as the service's text in `langCode`, anything else as a plain failure.
QCoro::Task<std::optional<QString>> benefitsRunCaught(std::function<QCoro::Task<>()> action,
                                                      QString langCode);

class CashierBenefitsPanelBase : public QWidget {
  Q_OBJECT
 public:
  explicit CashierBenefitsPanelBase(QWidget* parent);

 protected:
  // Draws the panel from its inputs and state.
  virtual void render() = 0;
  // One render on the next turn, however often asked before it: a field's change may come
  // from a part the render replaces.
  void renderSoon();
  // Drops what the last render drew; kept widgets are only taken out of the column.
  void beginRender();
  // Appends a drawn part (deleted at the next render) or a kept one.
  QWidget* add(QWidget* part);
  QWidget* keep(QWidget* part);
  // A failed panel action: its text under the panel until the next successful one.
  void showActionFailure(const QString& text);
  QWidget* body() const { return body_; }
  QString inline4(const QString& en, const QString& es, const QString& zhCN,
                  const QString& zhTW) const;

  QString actionFailure_;

 private:
  QWidget* body_;
  QVBoxLayout* column_;
  QList<QPointer<QWidget>> drawn_;
  QList<QPointer<QWidget>> kept_;
  bool renderPending_ = false;
};

// Runs `action` on the next turn after a click: what it changes may redraw the button away.
void benefitsOnClick(QAbstractButton* button, QObject* receiver, std::function<void()> action);

}  // namespace pos
