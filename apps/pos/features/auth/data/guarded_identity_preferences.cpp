#include "apps/pos/features/auth/data/guarded_identity_preferences.h"

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

GuardedIdentityPreferences::GuardedIdentityPreferences(std::shared_ptr<POSPreferencesStore> inner,
                                                       std::function<bool()> canWrite)
    : inner_(std::move(inner)), canWrite_(std::move(canWrite)) {}

void GuardedIdentityPreferences::check() const {
  if (!canWrite_ || !canWrite_())
    throw PosStateError(QStringLiteral("Local identity operation changed"));
}

// A guarded write: the check before, the action, the check after. The object may be gone
// after the action, so only copies are used from then on.
#define POS_GUARDED_WRITE(action) \
  check();                        \
  auto inner = inner_;            \
  auto canWrite = canWrite_;      \
  co_await inner->action;         \
  if (!canWrite || !canWrite())   \
    throw PosStateError(QStringLiteral("Local identity operation changed"));

QCoro::Task<std::optional<QString>> GuardedIdentityPreferences::getString(QString key) {
  auto inner = inner_;
  co_return co_await inner->getString(key);
}
QCoro::Task<> GuardedIdentityPreferences::setString(QString key,
                                                    QString value){POS_GUARDED_WRITE(setString(
    key,
    value))} QCoro::Task<std::optional<bool>> GuardedIdentityPreferences::getBool(QString key) {
  auto inner = inner_;
  co_return co_await inner->getBool(key);
}
QCoro::Task<> GuardedIdentityPreferences::setBool(QString key,
                                                  bool value){POS_GUARDED_WRITE(setBool(
    key,
    value))} QCoro::Task<std::optional<qint64>> GuardedIdentityPreferences::getInt(QString key) {
  auto inner = inner_;
  co_return co_await inner->getInt(key);
}
QCoro::Task<> GuardedIdentityPreferences::setInt(QString key, qint64 value){
    POS_GUARDED_WRITE(setInt(key,
                             value))} QCoro::Task<> GuardedIdentityPreferences::remove(QString key){
    POS_GUARDED_WRITE(remove(
        key))} QCoro::Task<std::optional<double>> GuardedIdentityPreferences::getDouble(QString
                                                                                            key) {
  auto inner = inner_;
  co_return co_await inner->getDouble(key);
}
QCoro::Task<> GuardedIdentityPreferences::setDouble(QString key, double value){
    POS_GUARDED_WRITE(setDouble(key, value))} QCoro::
    Task<std::optional<QStringList>> GuardedIdentityPreferences::getStringList(QString key) {
  auto inner = inner_;
  co_return co_await inner->getStringList(key);
}
QCoro::Task<> GuardedIdentityPreferences::setStringList(QString key, QStringList value) {
  POS_GUARDED_WRITE(setStringList(key, value))
}

#undef POS_GUARDED_WRITE

}  // namespace pos
