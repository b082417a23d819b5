// The ticket's totals: subtotal, charges, discount, tax and the amount due, with a notice and a
// retry for every kind of amount the service has not confirmed yet. A stateless view of one
// cashier state: no figure is computed here.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace pos {

struct CashierState;

// Which retries have someone to run them; one without is disabled and says why.
struct CashierTotalsRetries {
  bool loadedRecovery = true;
  bool loadedFacts = true;
  bool newOrderPreview = true;
  bool appendPreview = true;
};

class CashierTotalsBlock : public QWidget {
  Q_OBJECT
 public:
  explicit CashierTotalsBlock(QWidget* parent = nullptr);

  // `demoSession`: the demo phase never waits for the service's preview.
  void render(const CashierState& state, bool demoSession,
              const CashierTotalsRetries& retries = {});

  // True when some amount is not confirmed, so the due shows "—".
  static bool unconfirmed(const CashierState& state, bool demoSession);

 signals:
  void retryLoadedRecoveryRequested();
  void refreshLoadedFactsRequested();
  void refreshNewOrderPreviewRequested();
  void refreshAppendPreviewRequested();

 private:
  void clear();
  QWidget* addRow(const QString& label, const QString& amount, const char* objectName);
  void addNotice(const QString& text, const char* objectName);
  void addRetry(const char* objectName, bool enabled, bool available,
                void (CashierTotalsBlock::*signal)());

  QVBoxLayout* rows_;
  QString langCode_;
};

}  // namespace pos
