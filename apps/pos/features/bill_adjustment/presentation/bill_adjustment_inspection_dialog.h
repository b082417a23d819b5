// The local inspection of unresolved bill adjustment records, with one repair card per record:
// preview and restore of the sealed original, query of the server result, confirmation of a
// recorded result and stop of an unrecorded request. Shown only to staff who may inspect, and
// only while the scope and staff member it was opened for are still current.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QVBoxLayout;

namespace pos {

class BillAdjustmentInspector;
class PosButton;

struct BillAdjustmentInspectionServices {
  std::shared_ptr<BillAdjustmentRepairActionsProvider> repair;  // required
  std::shared_ptr<BillAdjustmentInspector> journal;             // required
  std::function<std::optional<QString>()> scopeKey;
  std::function<QString()> staffNo;
  // The session state object of now: a done text stays only while it is the same.
  std::function<const void*()> sessionToken;
  QString languageCode;
  // A card restored or closed a record: every order's unresolved adjustment is read again.
  std::function<void()> unresolvedChanged;
};

class BillAdjustmentRepairCard : public QWidget {
  Q_OBJECT
 public:
  BillAdjustmentRepairCard(QString keyHash, BillAdjustmentInspectionServices services,
                           std::function<void(bool stopped)> onReconciled, QWidget* parent);
  const QString& keyHash() const { return keyHash_; }
  void render();
  bool busy() const { return busy_; }

  void prepare();
  void restore();
  void cancelPreview();
  void query();
  void confirm(bool stop);

 signals:
  // Drawn again: its height may have changed.
  void contentChanged();

 private:
  QCoro::Task<> runPreview(std::shared_ptr<BillAdjustmentRepairActions> actions);
  QCoro::Task<> runRestore(std::shared_ptr<BillAdjustmentRepairActions> actions);
  QCoro::Task<> runQuery(std::shared_ptr<BillAdjustmentRepairActions> actions);
  QCoro::Task<> runConfirm(std::shared_ptr<BillAdjustmentRepairActions> actions, bool stop);
  void renderParts();
  std::shared_ptr<BillAdjustmentRepairActions> startable();
  bool stillValid(const std::shared_ptr<BillAdjustmentRepairActions>& actions) const;
  void addText(const QString& text, const char* name);
  PosButton* addButton(const QString& text, const char* name, void (BillAdjustmentRepairCard::*)());

  QString keyHash_;
  BillAdjustmentInspectionServices services_;
  std::function<void(bool)> onReconciled_;
  QVBoxLayout* column_;
  // What the card remembers; previews and evidence count only with the actions that made them.
  std::optional<BillAdjustmentRepairPreview> preview_;
  std::weak_ptr<BillAdjustmentRepairActions> previewActions_;
  BillAdjustmentEvidencePtr evidence_;
  std::weak_ptr<BillAdjustmentRepairActions> evidenceActions_;
  bool busy_ = false;
  bool repairFailed_ = false;
  bool repaired_ = false;
  bool queryFailed_ = false;
  bool confirmed_ = false;
  bool stopped_ = false;
  std::weak_ptr<BillAdjustmentRepairActions> confirmedActions_;
};

class BillAdjustmentInspectionDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  BillAdjustmentInspectionDialog(QWidget* parent, BillAdjustmentInspectionServices services);
  ~BillAdjustmentInspectionDialog() override;

  // The session, scope, staff member or permission may have changed: shown again, and read
  // again when it is allowed once more.
  void sessionChanged();
  void reload();
  // A card closed a record: the list is read again and the done text shown at the top.
  void refreshAfterReconciliation(bool stopped);
  bool allowed() const;
  QList<BillAdjustmentRepairCard*> cards() const;

 private:
  struct Parts;
  BillAdjustmentInspectionDialog(QWidget* parent, BillAdjustmentInspectionServices services,
                                 Parts* parts);
  QCoro::Task<> runReload();
  void render();

  BillAdjustmentInspectionServices services_;
  QString scopeKey_;
  QString staffNo_;
  QWidget* body_;
  QVBoxLayout* column_;
  QWidget* dynamic_;
  QVBoxLayout* dynamicColumn_;
  bool loading_ = false;
  bool rendering_ = false;
  bool failed_ = false;
  bool wasAllowed_ = true;
  std::optional<QString> inspectionJson_;
  QStringList hashes_;
  bool hasMore_ = false;
  const void* doneSession_ = nullptr;
  bool doneStopped_ = false;
  int generation_ = 0;
};

// Opens the dialog for the current scope and staff member, when the staff member may inspect.
BillAdjustmentInspectionDialog* showBillAdjustmentInspectionDialog(
    QWidget* context, BillAdjustmentInspectionServices services);

}  // namespace pos
