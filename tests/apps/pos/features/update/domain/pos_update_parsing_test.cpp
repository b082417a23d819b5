// Display versions, build numbers of version texts and the comparison of versions.
#include "apps/pos/features/update/application/pos_update_parsing.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

// Tables of inputs and results fix how a version and a build number are joined for display, split
// into numbers and compared. Blank or "0" builds vanish from the display text, and a build found
// inside a version name outranks the one passed beside it.
TEST(UpdateVersions, DisplayVersionJoinsVersionAndBuild) {
  const struct {
    const char* version;
    const char* build;
    const char* shown;
  } cases[] = {
      {"0.1.0", "228", "0.1.0.228"},
      {" 1.2.0 ", "0", "1.2.0"},
      {"1.2.0", " ", "1.2.0"},
      {"", "57", "57"},
      {"", "", ""},
      {"1.2.0", " 3 ", "1.2.0.3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatPOSDisplayVersion(c.version, c.build), c.shown) << c.version << "/" << c.build;
}

// The last plus decides, so "1+2+3" gives 3. Three dotted parts hold no build and give 0.
TEST(UpdateVersions, BuildNumberOfAText) {
  const struct {
    const char* text;
    qint64 build;
  } cases[] = {
      {"228", 228}, {"1.2.3+45", 45}, {"1.2.3.45", 45}, {"1.2.3", 0}, {"", 0},
      {"  ", 0},    {"1.2.3+", 0},    {"1+2+3", 3},     {"1.2+x", 0}, {" 7 ", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePOSBuildNumber(c.text), c.build) << c.text;
}

TEST(UpdateVersions, VersionParts) {
  const struct {
    const char* name;
    qint64 build;
    QList<qint64> parts;
  } cases[] = {
      {"1.4.0", 52, {1, 4, 0, 52}},    {"1.4.0+60", 52, {1, 4, 0, 60}},
      {"1.4.0.52", 52, {1, 4, 0, 52}}, {"1.4", 52, {1, 4, 52}},
      {"1.4.0", 0, {1, 4, 0}},         {"", 0, {}},
      {"", 9, {0, 0, 0, 9}},           {"1.x.3", 0, {1, 0, 3}},
      {"1.4.0+", 52, {1, 4, 0, 52}},   {"1.4.0+beta", 52, {1, 4, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parsePOSVersionParts(c.name, c.build), c.parts) << c.name << "/" << c.build;
}

// Missing parts count as 0, so 1.4 equals 1.4.0.0.
TEST(UpdateVersions, ComparisonIsNumericPartByPart) {
  const struct {
    const char* candidate;
    qint64 candidateBuild;
    const char* current;
    qint64 currentBuild;
    int sign;
  } cases[] = {
      {"1.4.0", 52, "1.4.0.52", 52, 0}, {"1.4.1", 53, "1.4.0.52", 52, 1},
      {"1.4.0", 53, "1.4.0", 52, 1},    {"1.10.0", 0, "1.9.0", 0, 1},
      {"1.9.0", 0, "1.10.0", 0, -1},    {"1.4", 0, "1.4.0.0", 0, 0},
      {"2.0.0+1", 900, "2.0.0", 2, -1}, {"", 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    const int result =
        comparePOSVersionNames(c.candidate, c.candidateBuild, c.current, c.currentBuild);
    // Just the sign is compared, so the size of the result may change freely.
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << c.candidate << "/" << c.candidateBuild << " vs " << c.current << "/" << c.currentBuild;
  }
}

}  // namespace
}  // namespace pos
