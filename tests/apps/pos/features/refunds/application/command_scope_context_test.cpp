// The command scope: its key, and a new context object only when the session state object or
// the shift id changes.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

// Checks how a scope key follows from a base URL, a restaurant id and a terminal id, and when the
// provider hands out a new context object or none. The key cases call the static function alone.
// The provider part shares one session pointer, which the provider's callback reads by reference,
// and one shift source whose id is set directly. Its steps build on each other by comparing with
// objects obtained earlier, so their order matters.
class SettableShift : public CheckoutShiftSource {
 public:
  CheckoutShiftState shiftState() const override { return {false, shiftId}; }
  qint64 shiftId = 0;
};

TEST(CommandScopeContext, KeysAndObjects) {
  const QString bare = RefundCommandContext::scopeKeyFor("https://api.example.com", 12, 7);
  const struct {
    const char* name;
    QString url;
    qint64 restaurant, terminal;
    const char* key;  // empty: differs from the bare URL's key
  } keys[] = {
      {"spaces and slashes", "  https://api.example.com///  ", 12, 7,
       "125b4f47c36ea65adca9788e68063a140373c8583db7c8bae678c4fbef9b89fa"},
      {"one slash", " https://api.example.com/", 12, 7,
       "125b4f47c36ea65adca9788e68063a140373c8583db7c8bae678c4fbef9b89fa"},
      {"swapped ids", "https://api.example.com", 7, 12, ""},
      {"slash, space, slash", "https://api.example.com/ /", 12, 7, ""},
  };
  // Outer spaces and trailing slashes leave the key alone, while a space between two slashes or
  // swapped ids changes it.
  for (const auto& c : keys) {
    const QString key = RefundCommandContext::scopeKeyFor(c.url, c.restaurant, c.terminal);
    // The anchored pattern makes the whole key match, so a longer string that merely contains 64
    // hex digits fails.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{64}"))
                    .match(key)
                    .hasMatch())
        << c.name;
    if (*c.key) {
      EXPECT_EQ(key, QLatin1String(c.key)) << c.name;
    } else {
      EXPECT_NE(key, bare) << c.name;
    }
  }

  auto session = std::make_shared<PosSessionState>(PosSessionState::initial("https://x"));
  session->phase = PosSessionPhase::authenticated;
  // Ends in a slash although `bare` was built without one, so the scope comparison below covers
  // the trimming too.
  session->baseUrl = "https://api.example.com/";
  session->restaurantId = 12;
  session->terminalId = 7;
  auto shift = std::make_shared<SettableShift>();
  std::shared_ptr<const PosSessionState> published = session;
  CommandScopeContextProvider provider([&published] { return published; }, shift);

  const auto closed = provider.current();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->scope(), bare);
  EXPECT_EQ(provider.current(), closed) << "nothing changed: the same object";
  shift->shiftId = 5;
  const auto open = provider.current();
  EXPECT_NE(open, closed);
  EXPECT_EQ(open->scope(), closed->scope());
  EXPECT_EQ(open->shiftId(), 5);
  // The copy has equal contents at another address: identity decides, not a comparison of fields.
  published = std::make_shared<const PosSessionState>(*session);
  EXPECT_NE(provider.current(), open) << "a new session state object";

  const struct {
    const char* name;
    pos::test::TestFunction<void(PosSessionState&)> change;
  } none[] = {
      {"restaurant 0", [](PosSessionState& s) { s.restaurantId = 0; }},
      {"terminal 0", [](PosSessionState& s) { s.terminalId = 0; }},
      {"locked", [](PosSessionState& s) { s.phase = PosSessionPhase::locked; }},
      {"demo", [](PosSessionState& s) { s.phase = PosSessionPhase::demo; }},
  };
  for (const auto& c : none) {
    // Copying the valid session and changing one field ties the missing context to that field.
    auto changed = std::make_shared<PosSessionState>(*session);
    c.change(*changed);
    published = changed;
    EXPECT_FALSE(provider.current()) << c.name;
  }
}

}  // namespace
}  // namespace pos
