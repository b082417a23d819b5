// Raised whenever a change of issuer is confirmed locally: the runtimes that hold a fiscal
// binding (the original business runtime, the cash delivery recovery runtime) rebuild on it.
#pragma once

#include <QObject>

namespace pos {

class FiscalIssuerBindingRevision : public QObject {
  Q_OBJECT
 public:
  explicit FiscalIssuerBindingRevision(QObject* parent = nullptr) : QObject(parent) {}

  int value() const { return value_; }
  // Raises the value by one and tells the watchers; returns the value before.
  int markChanged();

 signals:
  void changed();

 private:
  int value_ = 0;
};

// The process's one revision; it lives as long as the process.
FiscalIssuerBindingRevision& fiscalIssuerBindingRevision();

}  // namespace pos
