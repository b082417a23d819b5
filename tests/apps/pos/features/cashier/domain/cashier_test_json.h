// JSON fixtures for the cashier's mapping tests.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos::test {

using Json = nlohmann::ordered_json;

inline Json json(const char* text) { return Json::parse(text); }

// The message of the format error `run` throws, or "" when it throws none.
template <typename F>
QString formatErrorOf(F&& run) {
  try {
    run();
  } catch (const PosFormatError& error) {
    return error.message();
  }
  return {};
}

}  // namespace pos::test
