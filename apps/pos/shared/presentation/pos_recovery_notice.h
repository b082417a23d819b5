// Where an order's unresolved command meets the staff outside its own screen: under the order's
// total, a line saying so and a button back into the command's recovery, or, for a family that
// says so, a line while the record loads and one with a reload when it cannot be read. Each
// command family gives its reads, its texts and names, and its recovery.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

class QVBoxLayout;

namespace pos {

class PosUnresolvedReads;

// A text of the notice (a key of the texts) and the object name it is found by.
struct PosRecoveryNoticeText {
  const char* key = nullptr;  // none: not shown
  QString name;
};

struct PosRecoveryNoticeLook {
  QString name;  // the notice's own object name
  // While the record loads, and when it cannot be read (with a reload button under it); a
  // family without these texts shows nothing then.
  PosRecoveryNoticeText loading;
  PosRecoveryNoticeText unavailable;
  PosRecoveryNoticeText reload;
  // The order's command stands unresolved in the current scope.
  PosRecoveryNoticeText unresolved;
  PosRecoveryNoticeText recover;
  PosIcon recoverIcon = PosIcon::receipt;
  // The recovery button spans the notice; otherwise it keeps to the left.
  bool recoverSpans = false;
};

class PosRecoveryNotice : public QWidget {
  Q_OBJECT
 public:
  ~PosRecoveryNotice() override;

  qint64 orderId() const { return orderId_; }
  // The reload button: the order's record is read again, when the scope is still the one the
  // notice was built for.
  void reloadRecord();
  // The recovery button: the family's recovery of the order's command, once at a time.
  void recover();

 protected:
  PosRecoveryNotice(qint64 orderId, QString languageCode, std::shared_ptr<PosUnresolvedReads> reads,
                    PosRecoveryNoticeLook look, QWidget* parent);
  // Watches the order and builds the notice; the family calls it once it is whole.
  void start();
  const QString& languageCode() const { return languageCode_; }
  // The recovery of the order's command in `scope`, or none while it has no command of that
  // scope to recover.
  virtual std::function<QCoro::Task<>()> recovery(const QString& scope) = 0;
  // What goes under the reload button when the record cannot be read.
  virtual void addUnavailableActions(QVBoxLayout* column);

 private:
  void render();
  void setShown(bool shown);

  qint64 orderId_;
  QString languageCode_;
  std::shared_ptr<PosUnresolvedReads> reads_;
  PosRecoveryNoticeLook look_;
  QVBoxLayout* column_;
  std::optional<QString> builtScope_;
  bool started_ = false;
};

}  // namespace pos
