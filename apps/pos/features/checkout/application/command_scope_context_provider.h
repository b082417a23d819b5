// The command scope of the signed-in session: the scope key of the service, restaurant and
// terminal with the open shift's id, read at the moment it is asked for. Refunds, merges,
// adjustments and collections all read it through here. The context object is shared and
// only replaced when the session state object or the shift id changes, so a reader may keep
// it and compare.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/refund_command_context.h"

namespace pos {

struct PosSessionState;

// What checkout reads of the shift state; the shifts area fills it.
struct CheckoutShiftState {
  bool loading = false;
  qint64 shiftId = 0;  // the open shift, 0 when none is open

  bool isOpen() const { return shiftId > 0; }
};

class CheckoutShiftSource {
 public:
  virtual ~CheckoutShiftSource() = default;
  virtual CheckoutShiftState shiftState() const = 0;
};

// The context of a session: none unless it is authenticated with a restaurant and a terminal.
std::optional<RefundCommandContext> commandScopeContextFor(const PosSessionState& session,
                                                           qint64 shiftId);

class CommandScopeContextProvider {
 public:
  using SessionReader = std::function<std::shared_ptr<const PosSessionState>()>;

  // Without a shift source the shift id is 0.
  CommandScopeContextProvider(SessionReader session,
                              std::shared_ptr<const CheckoutShiftSource> shifts);

  // Nothing unless the session is authenticated with a restaurant and a terminal.
  std::shared_ptr<const RefundCommandContext> current() const;

 private:
  SessionReader session_;
  std::shared_ptr<const CheckoutShiftSource> shifts_;
  // What the last context was made of.
  mutable std::shared_ptr<const PosSessionState> madeForSession_;
  mutable qint64 madeForShift_ = 0;
  mutable std::shared_ptr<const RefundCommandContext> context_;
};

// Collections read the same context.
using CollectionCommandContextProvider = CommandScopeContextProvider;

}  // namespace pos
