// A read-only look at the open shift's takings: opening and expected cash and each payment
// method's counts and amounts. It changes nothing and is fetched again on every opening.
#pragma once

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/shifts/presentation/shift_recovery_dialog.h"

class QLabel;

namespace pos {

class PosProgressIndicator;

class XReportDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  XReportDialog(QWidget* parent, ShiftScreenServices services);
  ~XReportDialog() override;

  bool isLoading() const { return loadingReport_; }
  const QString& reportFailure() const { return reportFailure_; }
  // Runs the load again (the refresh button).
  void reload();

  // The title's suffix for a shift number: " · " and its last 6 characters at most.
  static QString shiftSuffix(const QString& shiftNo);

 protected:
  void barrierTapped() override { reject(); }

 private:
  struct Parts;
  XReportDialog(QWidget* parent, ShiftScreenServices services, Parts* parts);
  void load();
  void loaded(std::optional<nlohmann::ordered_json> answer);
  void render();
  void refit();
  QString currency() const;

  ShiftScreenServices services_;
  bool loadingReport_ = true;
  QString reportFailure_;
  std::unique_ptr<nlohmann::ordered_json> reportAnswer_;
  QWidget* content_;
  PosProgressIndicator* progress_;
  PosButton* refresh_;
  PosButton* done_;
};

// Shows the X report dialog and completes when it has closed.
QCoro::Task<> showXReportDialog(QWidget* context, ShiftScreenServices services);

}  // namespace pos
