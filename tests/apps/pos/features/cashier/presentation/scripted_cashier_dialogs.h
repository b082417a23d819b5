// The ticket's dialogs for tests: each answers as scripted and keeps what it was asked.
#pragma once

#include <QList>

#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"

namespace pos::test {

// Counters only grow, so a test that calls twice compares against the running total. With nothing
// scripted, a question is declined and the order context is dismissed.
struct ScriptedCashierDialogs : CashierDialogs {
  bool confirmAnswer = false;
  std::optional<OrderContextResolution> resolution;
  // Holds the requests in the order they came; a test may clear it between rounds without touching
  // confirms.
  QList<CashierConfirmRequest> asked;
  int confirms = 0;
  int resolutions = 0;
  int openShiftDialogs = 0;
  int continues = 0;
  int appendCancels = 0;

  QCoro::Task<bool> confirm(QWidget*, CashierConfirmRequest request) override {
    ++confirms;
    asked.append(request);
    co_return confirmAnswer;
  }
  // An empty optional stands for a dialog closed without a choice.
  QCoro::Task<std::optional<OrderContextResolution>> resolveOrderContext(QWidget*, bool, bool,
                                                                         QString) override {
    ++resolutions;
    co_return resolution;
  }
  QCoro::Task<> showOpenShiftDialog(QWidget*) override {
    ++openShiftDialogs;
    co_return;
  }
  QCoro::Task<std::optional<QString>> requestBenefitApproval(QWidget*,
                                                             CashierBenefitApprovalRequest,
                                                             QString) override {
    // Approval is refused whatever the test scripts; the capacity question below likewise gets no
    // answer.
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(QWidget*) override {
    co_return std::nullopt;
  }
  QCoro::Task<bool> continueCurrentTicket(QWidget*) override {
    ++continues;
    co_return false;
  }
  QCoro::Task<> cancelCurrentAppend(QWidget*) override {
    ++appendCancels;
    co_return;
  }
};

}  // namespace pos::test
