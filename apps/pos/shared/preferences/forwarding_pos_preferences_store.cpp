#include "apps/pos/shared/preferences/forwarding_pos_preferences_store.h"

namespace pos {

// Each call runs on a copy of the inner store, named before it is awaited.
#define POS_FORWARDED_CALL(Result, name, parameters, arguments)        \
  QCoro::Task<Result> ForwardingPOSPreferencesStore::name parameters { \
    auto inner = inner_;                                               \
    auto call = inner->name arguments;                                 \
    co_return co_await call;                                           \
  }

POS_PREFERENCES_STORE_CALLS(POS_FORWARDED_CALL)

#undef POS_FORWARDED_CALL

}  // namespace pos
