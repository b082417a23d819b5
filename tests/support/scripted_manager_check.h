// The manager sign-in of a supervised abandon as a test scripts it: one answer for every ask, and
// every request it was asked.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

#include "apps/pos/shared/recovery/pos_supervised_abandon_check.h"

namespace pos::test {

class ScriptedManagerCheck : public PosSupervisedAbandonCheck {
 public:
  PosManagerCheckResult answer;
  QList<PosManagerCheckRequest> asked;

  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    asked.append(request);
    // A copy: the task's promise moves what it is given, and the answer is for every ask.
    PosManagerCheckResult given = answer;
    co_return given;
  }
  void verifies(const QString& staffNo, QStringList permissions) {
    answer = PosManagerCheckResult{
        PosVerifiedManager{staffNo, std::move(permissions)}, PosManagerCheckFailure::none, {}, {}};
  }
};

}  // namespace pos::test
