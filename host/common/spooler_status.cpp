/*
 * Maps raw spooler facts to the small set of words the channel reports, using Windows port names
 * and status bits on one side and CUPS device URIs and states on the other. The functions share no
 * state and depend only on their arguments. Checks run in order of precedence and the first match
 * returns, so reordering them changes results; unrecognised input ends as "local" or "idle".
 */
#include "host/common/spooler_status.h"

#include <cctype>
#include <vector>

namespace pos::spooler_status {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The returned views point into `reasons`, so its text must outlive them. "none, paused" yields
// just "paused".
std::vector<std::string_view> splitReasons(std::string_view reasons) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= reasons.size()) {
    // Without a comma, `find` gives npos; clamping to the size lets `start` pass the end, whereas
    // npos + 1 would wrap to 0 and loop forever.
    const size_t end = std::min(reasons.find(',', start), reasons.size());
    auto item = reasons.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty() && item != "none") out.push_back(item);
    start = end + 1;
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string connectionTypeFromPortName(std::string_view portName) {
  if (portName.size() < 3) return "local";
  const std::string head = upper(portName.substr(0, 3));
  if (head == "USB" || head == "COM") return "usb";
  if (head == "IP_" || head == "WSD" || head == "TCP") return "network";
  return "local";
}

std::string statusFromSpoolerBits(uint32_t status) {
  if (status & kOffline) return "offline";
  if (status & kPaused) return "paused";
  // Tested before printing: 0x410 (printing, paper out) is "error", not "processing".
  if (status & (kError | kPaperOut | kNotAvailable)) return "error";
  if (status & kPrinting) return "processing";
  return "idle";
}

bool isAvailableFromSpoolerBits(uint32_t status) { return (status & kUnavailableMask) == 0; }

std::string connectionTypeFromDeviceUri(std::string_view deviceUri) {
  const size_t colon = deviceUri.find(':');
  if (colon == std::string_view::npos) return "local";
  std::string scheme(deviceUri.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "usb" || scheme == "serial") return "usb";
  if (scheme == "socket" || scheme == "ipp" || scheme == "ipps" || scheme == "lpd" ||
      scheme == "dnssd") {
    return "network";
  }
  return "local";
}

std::string statusFromCupsState(int state, std::string_view reasons, bool acceptingJobs) {
  const auto items = splitReasons(reasons);
  for (auto r : items)
    if (startsWith(r, "offline")) return "offline";
  // A stopped queue whose reasons include "offline" has already returned "offline".
  if (state == 5) return "paused";
  for (auto r : items)
    if (startsWith(r, "paused")) return "paused";
  for (auto r : items)
    if (endsWith(r, "-error") || startsWith(r, "media-empty") || startsWith(r, "media-needed"))
      return "error";
  // Precedes the processing check, so a queue refusing jobs is "error" even in state 4.
  if (!acceptingJobs) return "error";
  if (state == 4) return "processing";
  return "idle";
}

}  // namespace pos::spooler_status
