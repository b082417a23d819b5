/*
 * Turns the session state and the open shift's id into a command context and keeps the result
 * until either input changes.
 */
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"

#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

std::optional<RefundCommandContext> commandScopeContextFor(const PosSessionState& session,
                                                           qint64 shiftId) {
  // A shift id of 0 does not prevent a context; only the session is checked.
  if (session.phase != PosSessionPhase::authenticated || session.restaurantId <= 0 ||
      session.terminalId <= 0)
    return std::nullopt;
  return RefundCommandContext(session.baseUrl, session.restaurantId, shiftId, session.terminalId);
}

CommandScopeContextProvider::CommandScopeContextProvider(
    SessionReader session, std::shared_ptr<const CheckoutShiftSource> shifts)
    : session_(std::move(session)), shifts_(std::move(shifts)) {}

std::shared_ptr<const RefundCommandContext> CommandScopeContextProvider::current() const {
  std::shared_ptr<const PosSessionState> session = session_ ? session_() : nullptr;
  const qint64 shiftId = session && shifts_ ? shifts_->shiftState().shiftId : 0;
  // Sessions compare by pointer; holding the last one keeps its address from being reused by a new
  // state. A null result is kept too. Going from shift 0 to 7 makes a new context, and asking
  // again at 7 returns that object.
  if (session == madeForSession_ && shiftId == madeForShift_) return context_;
  const auto context = session ? commandScopeContextFor(*session, shiftId) : std::nullopt;
  madeForSession_ = std::move(session);
  madeForShift_ = shiftId;
  context_ = context ? std::make_shared<const RefundCommandContext>(*context) : nullptr;
  return context_;
}

}  // namespace pos
