// The frame of the original business repository: what every operation group shares. It holds the
// local fiscal repository and its database, the business readers and the clock, and makes the
// checks every group makes: scope admission, the own-shift lookup, the bounded integer, the request
// fingerprint, and the journal's append and replay lookup. Each operation group (a facet) is built
// over it and reaches it through LocalBusinessFacet, under the names the operations use.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

class LocalBusinessRepository;
class OriginalBusinessReaders;

class LocalBusinessFrame {
 public:
  // `database` must be the fiscal repository's own, else PosArgumentError "Business repository
  // requires its fiscal repository's database". `readers` none: the product's readers, which
  // hand every read over to this repository's operation groups. `clock` none: the wall clock; it
  // times the cash delivery steps and the age of the refund a carried refund waits for.
  // `repository` is the whole the frame serves, which the readers are handed.
  LocalBusinessFrame(LocalBusinessRepository& repository, SqlLocalFiscalRepository& fiscal,
                     std::shared_ptr<POSLocalDatabase> database,
                     std::shared_ptr<OriginalBusinessReaders> readers, PosUtcClock clock);
  LocalBusinessFrame(const LocalBusinessFrame&) = delete;
  LocalBusinessFrame& operator=(const LocalBusinessFrame&) = delete;

  SqlLocalFiscalRepository& fiscal() const { return fiscal_; }
  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }
  OriginalBusinessReaders& readers() const { return *readers_; }
  const std::shared_ptr<OriginalBusinessReaders>& sharedReaders() const { return readers_; }
  const PosUtcClock& clock() const { return clock_; }
  LocalBusinessRepository& repository() const { return *repository_; }

  // Admits a scope for reading history and for the current employee's work: the scope valid,
  // the current staff number a fiscal reference, then the authority check asked once
  // (PosStateError "Current employee session or authority is invalid").
  void historyScope(const LocalFiscalScope& scope) const;
  // Admits a scope for current work: the consumer implementation must support it, then
  // historyScope.
  void scope(const LocalFiscalScope& scope) const;
  // The shift row of the scope; with `open` it must be open. PosStateError "Own local shift is
  // missing or already closed".
  QCoro::Task<POSBusinessShift> shift(LocalFiscalScope scope, QString shiftNo, bool open = true,
                                      PosTransaction* transaction = nullptr);
  // An integer in 0..2^53 - 1 (1.. with `positive`), else PosStateError "Invalid bounded
  // minor-unit amount".
  static qint64 money(const nlohmann::ordered_json& value, bool positive = false);
  // Milliseconds since the epoch of an act's instant, floored toward the past: the
  // "_at_millis" columns of the act's rows.
  static qint64 occurrenceMillis(const FiscalInstant& instant);
  // The byte budget of the request of an operation type.
  static qint64 fingerprintBudget(const QString& operationType,
                                  const nlohmann::ordered_json& request);
  // The lower-case hex SHA-256 of the canonical {scope: scope key, type, request} within the
  // type's budget (PosStateError "Fiscal snapshot exceeds budget" above it).
  static QString fingerprint(const LocalFiscalScope& scope, const QString& operationType,
                             const nlohmann::ordered_json& request);
  // The current time of a cash delivery step, and of a carried refund's wait, in milliseconds.
  qint64 deliveryNowMillis() const;

 private:
  friend class LocalBusinessFacet;
  friend class LocalBusinessRepository;
  // For the tests of the journal; the product never defines it.
  friend class LocalBusinessJournalAccess;

  // Appends the act's operation at the next sequence and moves the head, on the business
  // transaction's handle, after the act's own rows; nothing of it stays when it fails.
  QCoro::Task<void> append(LocalFiscalScope scope, QString operationKey, QString operationType,
                           QString requestFingerprint, LocalBusinessAuthority authority,
                           nlohmann::ordered_json facts, PosTransaction& transaction);
  // The append, then the act's `guard` once more on the same handle, as a guarded act ends.
  QCoro::Task<void> appendGuarded(LocalFiscalScope scope, QString operationKey,
                                  QString operationType, QString requestFingerprint,
                                  LocalBusinessAuthority authority, nlohmann::ordered_json facts,
                                  PosTransaction& transaction,
                                  std::function<QCoro::Task<void>(PosTransaction&)> guard);
  // The stored operation of the key, for a replay; none when the key is new. PosStateError
  // "Original local command belongs to different facts or employee" unless type, fingerprint
  // and employee are the request's.
  QCoro::Task<std::optional<POSBusinessOperation>> recover(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           QString operationType,
                                                           QString requestFingerprint,
                                                           PosTransaction* transaction);

  LocalBusinessRepository* repository_;
  SqlLocalFiscalRepository& fiscal_;
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<OriginalBusinessReaders> readers_;
  PosUtcClock clock_;
};

// What an operation group sees of the frame: the frame's members and checks under the names its
// operations use. A group derives from it and names the peer groups it calls in its constructor;
// it calls nothing else of another group than that group's public operations.
class LocalBusinessFacet {
 protected:
  explicit LocalBusinessFacet(LocalBusinessFrame& frame)
      : frame_(frame),
        fiscal_(frame.fiscal_),
        database_(frame.database_),
        readers_(frame.readers_) {}
  LocalBusinessFacet(const LocalBusinessFacet&) = delete;
  LocalBusinessFacet& operator=(const LocalBusinessFacet&) = delete;

  // The whole repository, as the readers and the groups' shared steps take it.
  LocalBusinessRepository& repository() const { return frame_.repository(); }

  void historyScope(const LocalFiscalScope& scope) const { frame_.historyScope(scope); }
  void scope(const LocalFiscalScope& scope) const { frame_.scope(scope); }
  static qint64 money(const nlohmann::ordered_json& value, bool positive = false) {
    return LocalBusinessFrame::money(value, positive);
  }
  static qint64 occurrenceMillis(const FiscalInstant& instant) {
    return LocalBusinessFrame::occurrenceMillis(instant);
  }
  static QString fingerprint(const LocalFiscalScope& scope, const QString& operationType,
                             const nlohmann::ordered_json& request) {
    return LocalBusinessFrame::fingerprint(scope, operationType, request);
  }
  qint64 deliveryNowMillis() const { return frame_.deliveryNowMillis(); }
  // The own-shift lookup and the journal's append and replay lookup, as the frame declares them.
  template <class... Args>
  auto shift(Args&&... args) {
    return frame_.shift(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto append(Args&&... args) {
    return frame_.append(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto appendGuarded(Args&&... args) {
    return frame_.appendGuarded(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto recover(Args&&... args) {
    return frame_.recover(std::forward<Args>(args)...);
  }

  LocalBusinessFrame& frame_;
  SqlLocalFiscalRepository& fiscal_;
  const std::shared_ptr<POSLocalDatabase>& database_;
  const std::shared_ptr<OriginalBusinessReaders>& readers_;
};

}  // namespace pos
