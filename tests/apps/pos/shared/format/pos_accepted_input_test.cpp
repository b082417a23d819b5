// A decoder's note of what it accepted: written when the decoder returns, never when it refuses,
// and nothing is made of it while no watcher is installed.
#include "apps/pos/shared/format/pos_accepted_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

struct Noted {
  std::string decoder;
  QByteArray context;
  QByteArray input;
};

std::vector<Noted>& noted() {
  static std::vector<Noted> kept;
  return kept;
}

void keep(std::string_view decoder, const QByteArray& context, const QByteArray& input) {
  noted().push_back({std::string(decoder), context, input});
}

// Installs `keep` for one test and puts back what watched before (the test programs' own
// capture, when one runs).
class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = posAcceptedInputWatcher();
    setPosAcceptedInputWatcher(&keep);
    noted().clear();
  }
  void TearDown() override { setPosAcceptedInputWatcher(previous_); }

 private:
  PosAcceptedInputWatcher previous_ = nullptr;
};

// A decoder of an answer checked against an operation key.
int decodeAnswer(const Json& answer, const QString& operationKey) {
  const PosAcceptedNote acceptedInput("Answer.fromResponse", answer, [&] {
    return Json{{"operation_key", operationKey.toStdString()}};
  });
  // A refusal it recovers from inside is still an answer it accepts.
  try {
    if (answer.contains("retry")) throw PosFormatError(QStringLiteral("Read once more"));
  } catch (const PosFormatError&) {
  }
  if (!answer.contains("id")) throw PosFormatError(QStringLiteral("Invalid answer"));
  return answer.at("id").get<int>();
}

TEST_F(Watching, AnInputIsNotedOnlyWhenItsDecoderReturns) {
  const struct {
    const char* answer;
    bool accepted;
  } cases[] = {
      {R"({"id":7})", true},
      {R"({"retry":true,"id":8})", true},
      {R"({"name":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    noted().clear();
    const Json answer = Json::parse(c.answer);
    bool refused = false;
    try {
      (void)decodeAnswer(answer, QStringLiteral("op-1"));
    } catch (const PosFormatError&) {
      refused = true;
    }
    EXPECT_EQ(refused, !c.accepted);
    ASSERT_EQ(noted().size(), c.accepted ? 1u : 0u);
    if (!c.accepted) continue;
    EXPECT_EQ(noted().front().decoder, "Answer.fromResponse");
    EXPECT_EQ(noted().front().context, QByteArray(R"({"operation_key":"op-1"})"));
    EXPECT_EQ(noted().front().input, QByteArray(c.answer));
  }
}

TEST_F(Watching, TextsAndRowsAreNotedAsTheyAreWritten) {
  struct Row {
    Json toJson() const { return Json{{"scopeKey", "s"}, {"createdAt", 1000}}; }
  };
  posNoteAccepted("Text.decode", QStringLiteral("{\"name\":\"caf\u00e9\"}"));
  posNoteAccepted("Row.restore", Row());
  ASSERT_EQ(noted().size(), 2u);
  EXPECT_EQ(noted()[0].input, QByteArray("{\"name\":\"caf\xc3\xa9\"}"));
  EXPECT_EQ(noted()[1].input, QByteArray(R"({"scopeKey":"s","createdAt":1000})"));
  EXPECT_TRUE(noted()[1].context.isEmpty());
}

TEST(PosAcceptedInput, WithoutAWatcherNothingIsMade) {
  const PosAcceptedInputWatcher previous = posAcceptedInputWatcher();
  setPosAcceptedInputWatcher(nullptr);
  int made = 0;
  {
    const Json answer{{"id", 1}};
    const PosAcceptedNote acceptedInput("Answer.fromResponse", answer, [&] {
      ++made;
      return Json::object();
    });
  }
  posNoteAcceptedMade("Reply.decode", [&] {
    ++made;
    return QByteArray("x");
  });
  setPosAcceptedInputWatcher(previous);
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace pos
