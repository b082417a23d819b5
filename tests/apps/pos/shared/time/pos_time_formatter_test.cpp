#include "apps/pos/shared/time/pos_time_formatter.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <ctime>

namespace pos {
namespace {

QDateTime utc(const char* iso) { return QDateTime::fromString(iso, Qt::ISODate).toUTC(); }

// The machine's clock is pinned to a zone with daylight saving, so the fallback is visible.
class PosTimeFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTz_ = qgetenv("TZ");
    hadTz_ = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    if (hadTz_)
      qputenv("TZ", savedTz_);
    else
      qunsetenv("TZ");
    tzset();
    QLocale::setDefault(savedLocale_);
  }
  QByteArray savedTz_;
  bool hadTz_ = false;
  QLocale savedLocale_;
};

struct CutoverCase {
  const char* cutover;
  const char* now;
  const char* zone;
  const char* expected;
};

TEST_F(PosTimeFormatterTest, NextCutoverAcrossZonesAndDaylightSavingDays) {
  const CutoverCase cases[] = {
      // Madrid is UTC+1 in winter, UTC+2 in summer.
      {"04:00", "2024-01-10T03:59:59+01:00", "Europe/Madrid", "2024-01-10T03:00:00Z"},
      {"04:00", "2024-01-10T04:00:00+01:00", "Europe/Madrid", "2024-01-11T03:00:00Z"},
      {" 04:00 ", "2024-01-10T12:00:00Z", " Europe/Madrid ", "2024-01-11T03:00:00Z"},
      {"25:70", "2024-01-10T00:00:00+01:00", "Europe/Madrid", "2024-01-10T22:59:00Z"},
      {"-1:30", "2024-01-10T00:00:00+01:00", "Europe/Madrid", "2024-01-09T23:30:00Z"},
      {"abc", "2024-01-10T10:00:00+01:00", "Europe/Madrid", "2024-01-10T23:00:00Z"},
      {"", "2024-01-10T10:00:00+01:00", "Europe/Madrid", "2024-01-10T23:00:00Z"},
      {"6", "2024-01-10T01:00:00+01:00", "Europe/Madrid", "2024-01-10T05:00:00Z"},
      {"6:30:15", "2024-01-10T01:00:00+01:00", "Europe/Madrid", "2024-01-10T05:30:15Z"},
      {"6:x:15", "2024-01-10T01:00:00+01:00", "Europe/Madrid", "2024-01-10T05:00:15Z"},
      // The day before summer time: the cut-over keeps its wall-clock time.
      {"04:00", "2024-03-30T12:00:00+01:00", "Europe/Madrid", "2024-03-31T02:00:00Z"},
      // The day before winter time.
      {"04:00", "2024-10-26T12:00:00+02:00", "Europe/Madrid", "2024-10-27T03:00:00Z"},
      // Inside the gap (02:00 to 03:00 does not exist): the day ends when the gap ends.
      {"02:30", "2024-03-30T12:00:00+01:00", "Europe/Madrid", "2024-03-31T01:00:00Z"},
      // Inside the repeated hour: its first occurrence.
      {"02:30", "2024-10-26T12:00:00+02:00", "Europe/Madrid", "2024-10-27T00:30:00Z"},
      // Month end rolls over.
      {"05:00", "2024-01-31T06:00:00+01:00", "Europe/Madrid", "2024-02-01T04:00:00Z"},
      {"03:00", "2024-06-01T02:00:00Z", "Asia/Kolkata", "2024-06-01T21:30:00Z"},
      {"23:59:59", "2024-06-01T12:00:00Z", "Pacific/Kiritimati", "2024-06-02T09:59:59Z"},
      {"04:00", "2024-04-06T12:00:00+11:00", "Australia/Sydney", "2024-04-06T18:00:00Z"},
      // Unknown and empty zones use the machine's clock (New York here).
      {"04:00", "2024-01-10T08:00:00Z", "Mars/Base", "2024-01-10T09:00:00Z"},
      {"04:00", "2024-01-10T08:00:00Z", "", "2024-01-10T09:00:00Z"},
      // On the machine's clock the next day is 24 elapsed hours later, so across the change
      // to summer time (10 March 2024) the local clock of the answer reads 05:00.
      {"04:00", "2024-03-09T10:00:00Z", "", "2024-03-10T09:00:00Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PosTimeFormatter::nextBusinessDayCutoverUtc(c.cutover, utc(c.now), c.zone),
              utc(c.expected))
        << c.cutover << " at " << c.now << " in '" << c.zone << "'";
}

TEST_F(PosTimeFormatterTest, AnswerIsInUtc) {
  const QDateTime next = PosTimeFormatter::nextBusinessDayCutoverUtc(
      "04:00", utc("2024-01-10T12:00:00Z"), "Europe/Madrid");
  EXPECT_EQ(next.timeSpec(), Qt::UTC);
}

TEST_F(PosTimeFormatterTest, RestaurantTimeFallsBackToTheMachinesZone) {
  const QDateTime instant = utc("2024-07-01T12:00:00Z");
  EXPECT_EQ(PosTimeFormatter::restaurantTime(instant, "Europe/Madrid").time(), QTime(14, 0));
  EXPECT_EQ(PosTimeFormatter::restaurantTime(instant, "Mars/Base").time(), QTime(8, 0));
  EXPECT_EQ(PosTimeFormatter::restaurantTime(instant, "").time(), QTime(8, 0));
}

TEST_F(PosTimeFormatterTest, DateAndClockTexts) {
  const QDateTime instant = utc("2024-07-01T22:05:00Z");  // 00:05 on 2 July in Madrid
  const std::tuple<QString, QString, QString, QString, QString> cases[] = {
      {"Europe/Madrid", "dd_mm_yyyy", "hour_24", "02/07/2024", "00:05"},
      {"Europe/Madrid", "mm_dd_yyyy", "hour_12", "07/02/2024", "12:05 AM"},
      {"Europe/Madrid", "yyyy_mm_dd", "hour_24", "2024-07-02", "00:05"},
      {"Europe/Madrid", "", "", "2024-07-02", "00:05"},
      {"Europe/Madrid", "weird", "hour_12", "2024-07-02", "12:05 AM"},
      {"Asia/Tokyo", "dd_mm_yyyy", "hour_12", "02/07/2024", "7:05 AM"},
      {"", "dd_mm_yyyy", "hour_12", "01/07/2024", "6:05 PM"},
  };
  for (const auto& [zone, dateFormat, timeFormat, date, clock] : cases) {
    const PosDateTimePreferences preferences{zone, dateFormat, timeFormat};
    EXPECT_EQ(PosTimeFormatter::date(instant, preferences), date) << zone.toStdString();
    EXPECT_EQ(PosTimeFormatter::clock(instant, preferences), clock) << zone.toStdString();
    EXPECT_EQ(PosTimeFormatter::fullDateTime(instant, preferences), date + " " + clock);
  }
}

TEST_F(PosTimeFormatterTest, NothingGivesEmptyTexts) {
  const PosDateTimePreferences preferences{"Europe/Madrid", "dd_mm_yyyy", "hour_24"};
  EXPECT_EQ(PosTimeFormatter::clock(std::nullopt, preferences), "");
  EXPECT_EQ(PosTimeFormatter::fullDateTime(std::nullopt, preferences), "");
  EXPECT_EQ(PosTimeFormatter::clock(QDateTime(), preferences), "");
}

TEST_F(PosTimeFormatterTest, TwelveHourMarkerIsTheLocalesText) {
  QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
  const PosDateTimePreferences preferences{"UTC", "dd_mm_yyyy", "hour_12"};
  EXPECT_EQ(PosTimeFormatter::clock(utc("2024-07-01T15:05:00Z"), preferences),
            QString::fromUtf8("3:05 p.\u00a0m."));
}

}  // namespace
}  // namespace pos
