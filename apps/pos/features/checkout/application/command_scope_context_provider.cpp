#include "apps/pos/features/checkout/application/command_scope_context_provider.h"

#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

std::optional<RefundCommandContext> commandScopeContextFor(const PosSessionState& session,
                                                           qint64 shiftId) {
  if (session.phase != PosSessionPhase::authenticated || session.restaurantId <= 0 ||
      session.terminalId <= 0)
    return std::nullopt;
  return RefundCommandContext(session.baseUrl, session.restaurantId, shiftId, session.terminalId);
}

CommandScopeContextProvider::CommandScopeContextProvider(
    SessionReader session, std::shared_ptr<const CheckoutShiftSource> shifts)
    : session_(std::move(session)), shifts_(std::move(shifts)) {}

std::optional<RefundCommandContext> CommandScopeContextProvider::current() const {
  const std::shared_ptr<const PosSessionState> session = session_ ? session_() : nullptr;
  if (!session) return std::nullopt;
  const qint64 shiftId = shifts_ ? shifts_->shiftState().shiftId : 0;
  return commandScopeContextFor(*session, shiftId);
}

}  // namespace pos
