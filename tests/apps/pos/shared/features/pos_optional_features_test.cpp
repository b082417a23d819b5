/*
 * Pins the rules for reading and writing the two availability parts and for the key of a scope.
 * The parse functions turn JSON into a value or into nothing, refusing a part as a whole on any
 * fault tested here, and toJson writes a value that parses back to an equal one. The tests start
 * from a valid object and break one thing at a time, so a refusal can be traced to that change.
 * The key tests compare against fixed digests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/features/pos_feature_scope.h"
#include "apps/pos/shared/features/pos_optional_features.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// The members stand in the order toJson writes them, because one test compares the dumped texts.
// The switches alternate between on and off, so two neighbours read in each other's place would
// show.
ordered_json featuresJson() {
  return ordered_json::parse(R"({"schema_version":1,"state":"known","revision":"r7",
      "membership_enabled":true,"waiter_call_enabled":false,"order_feedback_enabled":true,
      "allergen_filter_enabled":false})");
}

// Covers a channel with both switches on and one with either switch off. Takeaway comes first so
// that a parser that sorted the list or used a fixed order would be noticed.
ordered_json channelsJson() {
  return ordered_json::parse(R"({"state":"known","items":[
      {"order_type":"takeaway","is_enabled":true,"pos_enabled":true},
      {"order_type":"dine_in","is_enabled":true,"pos_enabled":false},
      {"order_type":"delivery","is_enabled":false,"pos_enabled":true}]})");
}

TEST(POSOptionalFeaturesTest, ParsesAndWritesTheWireForm) {
  const auto features = POSOptionalFeatures::parse(featuresJson());
  ASSERT_TRUE(features);
  EXPECT_EQ(features->revision(), "r7");
  // The names lose their "_enabled" ending here, and isEnabled is asked with the same short names.
  const QList<QPair<QString, bool>> expected = {{"membership", true},
                                                {"waiter_call", false},
                                                {"order_feedback", true},
                                                {"allergen_filter", false}};
  EXPECT_EQ(features->features(), expected);
  EXPECT_TRUE(features->isEnabled("membership"));
  // Comparing dumped text checks the order of the members too, beyond their values.
  EXPECT_EQ(features->toJson().dump(), featuresJson().dump());
  EXPECT_EQ(POSOptionalFeatures::parse(features->toJson()), features);
  ordered_json asFloat = featuresJson();
  // The version is compared as a number, so 1.0 passes for 1; the text "1" is refused in the next
  // test.
  asFloat["schema_version"] = 1.0;
  EXPECT_TRUE(POSOptionalFeatures::parse(asFloat));
}

TEST(POSOptionalFeaturesTest, RefusesAnyBrokenRule) {
  // Each entry spoils one member by a wrong value or a wrong type. Nothing is converted: the
  // number 1 is no true, and neither is the text "true".
  const std::pair<const char*, ordered_json> changes[] = {{"schema_version", 2},
                                                          {"schema_version", "1"},
                                                          {"state", "unknown"},
                                                          {"state", nullptr},
                                                          {"revision", ""},
                                                          {"revision", 7},
                                                          {"membership_enabled", 1},
                                                          {"waiter_call_enabled", "true"},
                                                          {"allergen_filter_enabled", nullptr}};
  for (const auto& [key, value] : changes) {
    // A fresh valid copy each round, so faults do not add up and hide a rule that is not enforced.
    ordered_json json = featuresJson();
    json[key] = value;
    EXPECT_FALSE(POSOptionalFeatures::parse(json)) << key << " = " << value.dump();
  }
  // A missing member is refused like a wrong one; there are no defaults, and a missing switch does
  // not read as off.
  for (const char* key : {"schema_version", "state", "revision", "order_feedback_enabled"}) {
    ordered_json json = featuresJson();
    json.erase(key);
    EXPECT_FALSE(POSOptionalFeatures::parse(json)) << "without " << key;
  }
  // Something other than an object gives an empty result, not an exception, so a caller can pass
  // on whatever it received.
  EXPECT_FALSE(POSOptionalFeatures::parse(ordered_json::array()));
  EXPECT_FALSE(POSOptionalFeatures::parse(nullptr));
}

TEST(POSChannelAvailabilityTest, BothSwitchesMustBeOn) {
  const auto channels = POSChannelAvailability::parse(channelsJson());
  ASSERT_TRUE(channels);
  // The list keeps the order received and folds the two switches into one: delivery has is_enabled
  // false and pos_enabled true, which gives false.
  const QList<QPair<QString, bool>> expected = {
      {"takeaway", true}, {"dine_in", false}, {"delivery", false}};
  EXPECT_EQ(channels->channels(), expected);
  EXPECT_EQ(channels->isEnabled("dine_in"), false);
  // A channel that is not in the list gives no value, which callers can tell apart from one that
  // is switched off.
  EXPECT_EQ(channels->isEnabled("pickup"), std::nullopt);
  const ordered_json written = channels->toJson();
  // The separate switches are not kept. Dine_in arrived as true and false, and is written as false
  // and false.
  EXPECT_EQ(
      written["items"][1],
      ordered_json::parse(R"({"order_type":"dine_in","is_enabled":false,"pos_enabled":false})"));
  // The round trip still gives an equal value, since false with false folds to the same result as
  // true with false.
  EXPECT_EQ(POSChannelAvailability::parse(written), channels);
}

TEST(POSChannelAvailabilityTest, RefusesTheWholeListOnAnyFault) {
  // A valid list names dine_in, takeaway and delivery once each, in any order, with two real
  // booleans apiece. The repeated dine_in case has the right length of three, so counting items
  // alone would let it through.
  const char* const items[] = {// a repeated dine_in
                               R"([{"order_type":"dine_in","is_enabled":true,"pos_enabled":true},
          {"order_type":"dine_in","is_enabled":true,"pos_enabled":true},
          {"order_type":"delivery","is_enabled":true,"pos_enabled":true}])",
                               // only two channels
                               R"([{"order_type":"dine_in","is_enabled":true,"pos_enabled":true},
          {"order_type":"delivery","is_enabled":true,"pos_enabled":true}])",
                               // an unknown type
                               R"([{"order_type":"dine_in","is_enabled":true,"pos_enabled":true},
          {"order_type":"pickup","is_enabled":true,"pos_enabled":true},
          {"order_type":"delivery","is_enabled":true,"pos_enabled":true}])",
                               // four channels
                               R"([{"order_type":"dine_in","is_enabled":true,"pos_enabled":true},
          {"order_type":"takeaway","is_enabled":true,"pos_enabled":true},
          {"order_type":"delivery","is_enabled":true,"pos_enabled":true},
          {"order_type":"takeaway","is_enabled":true,"pos_enabled":true}])",
                               // a switch that is not a boolean
                               R"([{"order_type":"dine_in","is_enabled":1,"pos_enabled":true},
          {"order_type":"takeaway","is_enabled":true,"pos_enabled":true},
          {"order_type":"delivery","is_enabled":true,"pos_enabled":true}])",
                               R"([{"order_type":"dine_in","is_enabled":true},
          {"order_type":"takeaway","is_enabled":true,"pos_enabled":true},
          {"order_type":"delivery","is_enabled":true,"pos_enabled":true}])",
                               R"([["dine_in",true,true]])", R"({})"};
  for (const char* list : items) {
    ordered_json json = channelsJson();
    // Only the list is replaced; the state stays known, so the refusal comes from the items.
    json["items"] = ordered_json::parse(list);
    EXPECT_FALSE(POSChannelAvailability::parse(json)) << list;
  }
  // The items are valid here, and the state alone is enough to refuse them.
  ordered_json unknownState = channelsJson();
  unknownState["state"] = "unknown";
  EXPECT_FALSE(POSChannelAvailability::parse(unknownState));
  EXPECT_FALSE(POSChannelAvailability::parse("known"));
}

TEST(POSFeatureScopeTest, KeyIsTheHashOfTheScope) {
  // The digest is part of the name under which a scope's entry is stored. If the way it is
  // computed changed, entries already written would not be found again, so the expected text is
  // fixed here.
  EXPECT_EQ((POSFeatureScope{"https://api.example.com", 7, 12}.key()),
            "7bb3476beb67182647e0fc6cad9a92210399e4e78c1f0308dc8795b1d5213e25");
  // The address holds a letter outside ASCII, which pins how the text is encoded before hashing.
  EXPECT_EQ((POSFeatureScope{QString::fromUtf8("https://café.example"), 1, 2}.key()),
            "d4a0c04d8e6761a5892ff74af59175d5625e50ea8757f339e2b92449b0bc75b1");
  // The two scopes differ in their last number alone, so that number must enter the hash.
  EXPECT_NE((POSFeatureScope{"https://api.example.com", 7, 13}.key()),
            (POSFeatureScope{"https://api.example.com", 7, 12}.key()));
}

}  // namespace
}  // namespace pos
