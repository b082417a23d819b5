// The command scope key: which service, restaurant and terminal a durable command belongs to.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/features/checkout/domain/refund_command_context.h"

namespace pos {
namespace {

// Works out the expected key apart from the code under test, as lower-case hex of the exact bytes
// given.
QString sha(const QByteArray& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// The hashed text is a compact JSON array, so a space or a changed order inside it would give
// another key and lose the rows stored under the old one.
TEST(RefundCommandContextScope, KeyOfServiceRestaurantAndTerminal) {
  const QString bare = RefundCommandContext::scopeKeyFor("https://api.example.test/v1", 12, 7);
  EXPECT_EQ(bare, sha(R"(["https://api.example.test/v1",12,7])"));
  const struct {
    const char* url;
    qint64 restaurant;
    qint64 terminal;
    bool same;
  } cases[] = {
      {"  https://api.example.test/v1/ ", 12, 7, true},
      {"https://api.example.test/v1///", 12, 7, true},
      {"https://api.example.test/v1/ /", 12, 7, false},
      {"https://api.example.test/v1", 7, 12, false},
      {"https://API.example.test/v1", 12, 7, false},
  };
  for (const auto& c : cases) {
    const QString key = RefundCommandContext::scopeKeyFor(c.url, c.restaurant, c.terminal);
    EXPECT_EQ(key == bare, c.same) << c.url;
    EXPECT_EQ(key, key.toLower());
    EXPECT_EQ(key.size(), 64);
  }
  // Outer spaces go first, then trailing slashes, and there is no second trim: "v1/ /" loses its
  // last slash and keeps "v1/ " with the space.
  const QString spaced = RefundCommandContext::scopeKeyFor("https://api.example.test/v1/ /", 12, 7);
  EXPECT_EQ(spaced, sha(R"(["https://api.example.test/v1/ ",12,7])"));
}

TEST(RefundCommandContextScope, ShiftIsNotPartOfTheKey) {
  // The constructor takes the shift before the terminal: restaurant 1, shift 0 or 5, terminal 7.
  const RefundCommandContext closed("https://a.test", 1, 0, 7);
  const RefundCommandContext open("https://a.test", 1, 5, 7);
  EXPECT_EQ(closed.scope(), open.scope());
  EXPECT_EQ(open.shiftId(), 5);
  EXPECT_EQ(open.restaurantId(), 1);
  EXPECT_EQ(open.terminalId(), 7);
}

}  // namespace
}  // namespace pos
