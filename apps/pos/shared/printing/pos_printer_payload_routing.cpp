// Which printer prints a print task: the printer the payload names, else one of its purpose,
// else the default. Texts are compared after full Unicode lower-casing.
#include <QStringList>
#include <array>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

using nlohmann::ordered_json;
using Profile = NetworkESCPOSPrinterProfile;

namespace {

// The values of these fields are joined into one text and searched, so their order here has no
// effect on the result; the order of kPurposeWords decides.
constexpr std::array kPurposeKeys{"purpose",
                                  "printer_purpose",
                                  "print_purpose",
                                  "print_station_key",
                                  "station_key",
                                  "print_station_name",
                                  "station_name",
                                  "production_station_key",
                                  "production_station_name",
                                  "printer_name",
                                  "ticket_title",
                                  "title",
                                  "job_type",
                                  "usage_type"};

// A value under any of these keys can match any of the compared profile fields, so a station name
// may select a printer by its host or device name.
constexpr std::array kIdentityKeys{"printer_id",
                                   "printer_no",
                                   "printer_name",
                                   "production_station_id",
                                   "production_station_key",
                                   "production_station_name"};

// The words must be lower case, because the text is lower-cased before the search. They also match
// inside longer text: "bar_printer" gives bar.
struct PurposeWords {
  POSPrinterPurpose purpose;
  std::initializer_list<const char16_t*> words;
};

// Tested group by group: a title naming both a bar and a kitchen goes to the kitchen.
const PurposeWords kPurposeWords[] = {
    {POSPrinterPurpose::kitchen,
     {u"kitchen", u"cocina", u"cuisine", u"küche", u"cucina", u"cozinha", u"厨房", u"廚房"}},
    {POSPrinterPurpose::bar, {u"bar", u"barra", u"吧台"}},
    {POSPrinterPurpose::frontReceipt,
     {u"receipt", u"customer", u"front", u"cashier", u"checkout", u"refund", u"小票", u"收银",
      u"收銀"}},
};

QString lowered(const ordered_json& payload, const char* key) {
  return posTrim(posPrinterText(payload, key)).toLower();
}

// Profiles are tried in list order and the first printable one that matches wins, whichever key
// supplied the value. Both sides are trimmed and lower-cased, so " Grill " matches a printer named
// "grill".
std::optional<Profile> profileForIdentity(const QList<Profile>& profiles,
                                          const ordered_json& payload) {
  QStringList wanted;
  for (const char* key : kIdentityKeys) {
    const QString value = lowered(payload, key);
    if (!value.isEmpty()) wanted.append(value);
  }
  if (wanted.isEmpty()) return std::nullopt;
  for (const Profile& p : profiles) {
    // A named printer that cannot print counts as not found; with a "printer_id" in the payload
    // the task then gets no printer at all.
    if (!p.canPrint()) continue;
    for (const QString* field : {&p.id, &p.name, &p.host, &p.bluetoothDeviceName,
                                 &p.bluetoothAddress, &p.usbDeviceName, &p.usbDeviceId}) {
      const QString key = posTrim(*field).toLower();
      if (!key.isEmpty() && wanted.contains(key)) return p;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<POSPrinterPurpose> purposeFromPayload(const ordered_json& payload) {
  QStringList texts;
  for (const char* key : kPurposeKeys) texts.append(posPrinterText(payload, key));
  const QString joined = texts.join(u' ').toLower();
  for (const PurposeWords& group : kPurposeWords) {
    for (const char16_t* word : group.words) {
      if (joined.contains(QStringView(word))) return group.purpose;
    }
  }
  return std::nullopt;
}

// Only an id or number binds the task to its printer. A "printer_id" of "7" that matches no
// printable profile ends with none, while an unmatched "printer_name" of "Bar 2" goes on: the name
// contains "bar", so the bar printer is tried next.
std::optional<Profile> NetworkESCPOSPrinterSettings::resolveProfileForPayload(
    const ordered_json& payload) const {
  if (auto named = profileForIdentity(profiles, payload)) return named;
  // A task for a named printer never prints elsewhere.
  if (!posPrinterText(payload, "printer_id").isEmpty() ||
      !posPrinterText(payload, "printer_no").isEmpty())
    return std::nullopt;
  if (const auto purpose = purposeFromPayload(payload)) {
    // A recognised purpose without a profile falls through to the default printer.
    if (auto chosen = profileForPurpose(*purpose)) return chosen;
  }
  return defaultProfile();
}

}  // namespace pos
