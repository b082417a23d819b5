// The one durable issue command of a cloud source per session identity: sealed with the recovery
// cipher into a control row of the local queue table before it is ever sent, and from then on
// the only command of that source. The row stays "uncertain" for good; nothing marks or deletes
// it, so a lost answer can always be looked up or resent with the same key and body.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"

namespace pos {

class POSLocalDatabase;
class RecoveryCipher;

// True while the employee session the journal or workflow was made for is still the current one.
using POSCloudFiscalCreateCurrentCheck = std::function<bool()>;

class POSCloudFiscalCreateJournal {
 public:
  POSCloudFiscalCreateJournal(std::shared_ptr<POSLocalDatabase> database,
                              std::shared_ptr<RecoveryCipher> cipher,
                              POSCloudFiscalCreateCurrentCheck current);
  virtual ~POSCloudFiscalCreateJournal() = default;

  // The saved command of the source, opened and checked, or none. A row that does not open
  // fails with its error every time; it is never replaced.
  virtual QCoro::Task<std::optional<POSCloudFiscalCreateCommand>> read(
      POSCloudFiscalCreateScope scope, QString locatorType, qint64 locatorId);
  // Seals and saves the command unless the source already has one: the same document gives the
  // saved command back without sealing again, any other PosStateError "An original fiscal
  // command already owns this source". When the store fails, the row on file decides: the
  // command is saved when the row holds it (a COMMIT may fail after landing), and the fresh
  // seal's key is forgotten only when the file shows that no row holds it.
  virtual QCoro::Task<POSCloudFiscalCreateCommand> prepare(POSCloudFiscalCreateCommand command);

  // The scope key, the locator type and the id in decimal, joined by ":".
  static QString entityText(const POSCloudFiscalCreateScope& scope, const QString& locatorType,
                            qint64 locatorId);
  static QString dedupeKey(const POSCloudFiscalCreateScope& scope, const QString& locatorType,
                           qint64 locatorId);

 private:
  void requireCurrent() const;

  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<RecoveryCipher> cipher_;
  POSCloudFiscalCreateCurrentCheck current_;
};

}  // namespace pos
