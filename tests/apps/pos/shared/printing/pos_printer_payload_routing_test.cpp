// Which profile prints a task payload.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using Profile = NetworkESCPOSPrinterProfile;
using Settings = NetworkESCPOSPrinterSettings;

// The host ends in the last character of the id, so "f3" gets 10.0.0.3. That gives each profile
// here its own host, which the lookup by host relies on.
Profile profile(const char* id, const char* name, POSPrinterPurpose purpose, bool enabled = true) {
  Profile p;
  p.id = QString::fromUtf8(id);
  p.name = QString::fromUtf8(name);
  p.purpose = purpose;
  p.enabled = enabled;
  p.host = QStringLiteral("10.0.0.") + p.id.right(1);
  return p;
}

TEST(PayloadRouting, PurposeFromTheRoutingTexts) {
  struct Case {
    const char* payload;
    std::optional<POSPrinterPurpose> purpose;
  };
  // A text gives no purpose in two ways: a routing key whose text holds none of the words, as
  // "pass", or no routing key at all. An array counts as the latter and must not throw.
  const Case cases[] = {
      {R"({"title":"Bar Kitchen"})", POSPrinterPurpose::kitchen},  // kitchen is tested first
      {R"({"station_name":"barbecue"})", POSPrinterPurpose::bar},  // plain substrings
      {R"({"print_station_name":"COCINA caliente"})", POSPrinterPurpose::kitchen},
      {R"({"production_station_name":"KÜCHE"})", POSPrinterPurpose::kitchen},  // full lower-casing
      {R"({"printer_name":"吧台"})", POSPrinterPurpose::bar},
      {R"({"ticket_title":"顾客小票"})", POSPrinterPurpose::frontReceipt},
      {R"({"job_type":"Refund"})", POSPrinterPurpose::frontReceipt},
      {R"({"usage_type":"checkout"})", POSPrinterPurpose::frontReceipt},
      {R"({"purpose":"pass"})", std::nullopt},
      {R"({"name":"Kitchen"})", std::nullopt},  // not a routing key
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(purposeFromPayload(ordered_json::parse(c.payload)), c.purpose);
  }
}

TEST(PayloadRouting, ThePayloadsPrinterThenItsPurposeThenTheDefault) {
  Profile kitchen = profile("kitchen", "Line", POSPrinterPurpose::kitchen);
  Profile bar = profile("b2", "Bar printer", POSPrinterPurpose::bar);
  Profile front = profile("f3", "Front", POSPrinterPurpose::frontReceipt);
  // Disabled, and with digits as its id, so that a numeric 17 in a payload finds it by its text
  // form and is then refused.
  Profile off = profile("17", "Spare", POSPrinterPurpose::frontReceipt, false);
  Profile usb = profile("u4", "Counter USB", POSPrinterPurpose::backup);
  usb.connectionType = POSPrinterConnectionType::usb;
  usb.usbDeviceId = "VID_04B8";
  // Makes the front profile the last resort for payloads that name no printer and yield no
  // purpose.
  front.defaultForUnmatched = true;
  const Settings settings =
      test::settingsOf(Settings::normalizeProfiles({kitchen, bar, front, off, usb}));
  struct Case {
    const char* name;
    const char* payload;
    const char* profile;  // none when null
  };
  // An id or number that names a printer is binding: "99" yields nothing although its purpose
  // "bar" would fit b2. A name is only a hint: "Terrace bar" matches no profile, so its text is
  // searched for a purpose, "bar" is found and b2 prints. Ids, names and USB ids match in any
  // letter case, and " line " is trimmed to find "Line". Blank or null ids count as absent.
  const Case cases[] = {
      {"printer id", R"({"printer_id":"B2","title":"kitchen"})", "b2"},
      {"numeric printer id", R"({"printer_id":17})", nullptr},  // disabled: never elsewhere
      {"unknown printer number", R"({"printer_no":"99","purpose":"bar"})", nullptr},
      {"printer name", R"({"printer_name":" line "})", "kitchen"},
      {"usb device id in another case", R"({"printer_name":"vid_04b8"})", "u4"},
      {"host", R"({"production_station_id":"10.0.0.3"})", "f3"},
      {"station key before purposes", R"({"production_station_key":"kitchen","title":"bar"})",
       "kitchen"},
      {"unknown name falls back to the purpose", R"({"printer_name":"Terrace bar"})", "b2"},
      {"purpose", R"({"title":"Cocina"})", "kitchen"},
      {"purpose without a printer", R"({"purpose":"cashier"})", "f3"},
      {"default", R"({"title":"Guest check"})", "f3"},
      {"blank ids do not name a printer", R"({"printer_id":"  ","printer_no":null})", "f3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are shared by the cases, so what is chosen depends on the payload alone.
    const auto chosen = settings.resolveProfileForPayload(ordered_json::parse(c.payload));
    if (c.profile) {
      // Asserts rather than expects, because the next line dereferences the result.
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->id, c.profile);
    } else {
      EXPECT_FALSE(chosen);
    }
  }
  // No printable profile: nothing, whatever the payload.
  EXPECT_FALSE(test::settingsOf(Settings::defaultProfiles())
                   .resolveProfileForPayload(ordered_json::parse(R"({"title":"kitchen"})")));
}

}  // namespace
}  // namespace pos
