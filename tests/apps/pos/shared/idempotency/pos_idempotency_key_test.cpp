/*
 * Checks the shape of created idempotency keys for several operations, an empty one among them,
 * then makes 2000 keys for one operation and finds them all different.
 */
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace pos {
namespace {

TEST(CreatePosIdempotencyKey, IsTheOperationAndTwentyTwoUrlSafeCharacters) {
  const QRegularExpression shape(
      QRegularExpression::anchoredPattern(QStringLiteral("pos-(.*)-[A-Za-z0-9_-]{22}")));
  for (const QString& operation : {QStringLiteral("order-submit"), QStringLiteral("refund-42"),
                                   QStringLiteral("merge-bills"), QString()}) {
    const QString key = createPosIdempotencyKey(operation);
    const auto match = shape.match(key);
    ASSERT_TRUE(match.hasMatch()) << key.toStdString();
    EXPECT_EQ(match.captured(1), operation);
    // The 27 are the 4 characters of "pos-", the hyphen before the tail and the tail's 22, so
    // "refund-42" gives 9 + 27 = 36.
    EXPECT_EQ(key.size(), operation.size() + 27);
  }
}

TEST(CreatePosIdempotencyKey, NeverRepeatsAKey) {
  QSet<QString> seen;
  for (int i = 0; i < 2000; ++i) {
    const QString key = createPosIdempotencyKey(QStringLiteral("pair"));
    EXPECT_FALSE(key.contains('=') || key.contains('+') || key.contains('/'));
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 2000);
}

}  // namespace
}  // namespace pos
