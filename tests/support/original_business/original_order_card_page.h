// A page of the test terminal, for test targets only: the order card of one order the opener's
// controller shows, over the whole window in a column as wide as the workspace's (at most 1100),
// so that a test or a person drives the real card over the real runtime. The product shows its
// cards only inside the workspace.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace pos {
class OriginalBusinessController;
class OriginalBusinessSnapshot;
class OriginalOrderCard;
struct OriginalBusinessState;
struct OriginalOrderCardFlags;
class PosSessionController;
struct OriginalOrderCardFlags;
}  // namespace pos

namespace pos::test {

// The card's flags as the workspace derives them from the state, all but the refund, which also
// asks for the staff's permission.
OriginalOrderCardFlags originalOrderCardFlagsBesidesRefund(const OriginalBusinessState& s);

class OriginalOrderCardPage : public QWidget {
 public:
  // Over `window`, following its size; the card of `orderNo` as the controller shows it.
  OriginalOrderCardPage(QPointer<OriginalBusinessController> controller,
                        QPointer<PosSessionController> session, QString language, QString orderNo,
                        QWidget* window);
  ~OriginalOrderCardPage() override;

  OriginalOrderCard* card() const { return card_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A new snapshot or generation builds the card's view anew; otherwise only its flags follow.
  void render();
  OriginalOrderCardFlags flags() const;
  // "Fits", or "Cut: " and the first part of the card that lies outside its place across or
  // shows a one-line text narrower than it needs.
  void measure();
  bool inDialog(const QWidget* part) const;

  QPointer<OriginalBusinessController> controller_;
  QPointer<PosSessionController> session_;
  QString language_;
  QString orderNo_;
  QScrollArea* scroll_ = nullptr;
  QLabel* fit_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  OriginalOrderCard* card_ = nullptr;
  std::shared_ptr<const OriginalBusinessSnapshot> shownSnapshot_;
  qint64 shownGeneration_ = -1;
};

}  // namespace pos::test
