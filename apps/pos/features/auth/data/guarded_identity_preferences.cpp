/*
 * Forwards each write to the inner store between two calls of canWrite, so a write that outlasts
 * its session ends in an exception instead of looking successful. The second test comes after the
 * value has gone to the inner store, and its exception does not undo that.
 */
#include "apps/pos/features/auth/data/guarded_identity_preferences.h"

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

GuardedIdentityPreferences::GuardedIdentityPreferences(std::shared_ptr<POSPreferencesStore> inner,
                                                       std::function<bool()> canWrite)
    : ForwardingPOSPreferencesStore(std::move(inner)), canWrite_(std::move(canWrite)) {}

void GuardedIdentityPreferences::check() const {
  // An unset canWrite counts as a refusal, so nothing can be written without a guard.
  if (!canWrite_ || !canWrite_())
    throw PosStateError(QStringLiteral("Local identity operation changed"));
}

// A guarded write: the check before, the action, the check after. The object may be gone
// after the action, so only copies are used from then on.
#define POS_GUARDED_WRITE(name, parameters, arguments)                         \
  QCoro::Task<> GuardedIdentityPreferences::name parameters {                  \
    check();                                                                   \
    auto inner = this->inner();                                                \
    auto canWrite = canWrite_;                                                 \
    co_await inner->name arguments;                                            \
    if (!canWrite || !canWrite())                                              \
      throw PosStateError(QStringLiteral("Local identity operation changed")); \
  }

// The parentheses keep a list with commas together as one macro argument. Parameters are taken by
// value, so the coroutine owns them while it is suspended.
POS_GUARDED_WRITE(setString, (QString key, QString value), (key, value))
POS_GUARDED_WRITE(setBool, (QString key, bool value), (key, value))
POS_GUARDED_WRITE(setInt, (QString key, qint64 value), (key, value))
POS_GUARDED_WRITE(remove, (QString key), (key))
POS_GUARDED_WRITE(setDouble, (QString key, double value), (key, value))
POS_GUARDED_WRITE(setStringList, (QString key, QStringList value), (key, value))

#undef POS_GUARDED_WRITE

}  // namespace pos
