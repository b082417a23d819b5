// The members of a stored cloud replacement command: the journal that freezes it and the upload
// that reads it back check the same twelve.
#pragma once

#include <array>
#include <string_view>

namespace pos {

// In the order the command's factory writes them.
inline constexpr std::array<std::string_view, 12> kCloudReplacementCommandKeys = {
    "version",
    "scope",
    "command_key",
    "server_command_key",
    "server_request_fingerprint",
    "staff_no",
    "claim_no",
    "original_document_no",
    "replacement_fiscal_operation_key",
    "envelope",
    "expected",
    "portable_request"};

}  // namespace pos
