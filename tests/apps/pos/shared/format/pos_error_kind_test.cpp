// A failure's kind for a log line: its type's name, whatever its text holds.
#include "apps/pos/shared/format/pos_error_kind.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

// A type with no public name: it is caught below as its base, yet the kind must be that of the
// thrown type, with its anonymous namespace.
struct LoggedAnswerFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(PosErrorKind, NamesTheTypeAndNeverTheText) {
  const QString answer = QStringLiteral("card 4111 1111 1111 1111 refused");
  const struct {
    pos::test::TestFunction<void()> raise;
    const char* kind;
  } cases[] = {
      {[&] { throw PosFormatError(answer); }, "pos::PosFormatError"},
      {[&] { throw PosChannelError(QStringLiteral("CODE"), answer); }, "pos::PosChannelError"},
      {[&] { throw std::runtime_error(answer.toStdString()); }, "std::runtime_error"},
      {[&] { throw LoggedAnswerFailure(answer.toStdString()); },
       "pos::(anonymous namespace)::LoggedAnswerFailure"},
      {[] { throw std::bad_alloc(); }, "std::bad_alloc"},
  };
  // Each case throws by its own static type and is caught by reference to `std::exception`, which
  // keeps the thrown type; a catch by value would slice it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    try {
      c.raise();
      // Reached only if `raise` returns; without it such a case would pass unnoticed.
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& error) {
      EXPECT_EQ(posErrorKind(error), QLatin1String(c.kind));
      // Reported separately from a wrong name, so a kind that carries the message shows as such.
      EXPECT_FALSE(posErrorKind(error).contains(QStringLiteral("4111")));
    }
  }
}

}  // namespace
}  // namespace pos
