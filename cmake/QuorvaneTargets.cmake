# Helpers that keep every area built the same way.

# The standard library and Qt headers that nearly every translation unit pulls in.
set(QUORVANE_PCH_CORE
  <algorithm> <cstdint> <functional> <memory> <optional> <string> <utility> <variant> <vector>)
set(QUORVANE_PCH_QT
  ${QUORVANE_PCH_CORE} <QtCore/QByteArray> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString>
  <QtCore/QStringList> <QtCore/QTimer> <QtCore/QVariant>)

# pos_area_library(NAME
#   SOURCES ...            translation units of the area
#   [DEPS ...]             libraries it links publicly
#   [PCH_CORE]             no Qt in the precompiled header (code without Qt))
# One static library per area; all of them end up in the app shared library.
function(pos_area_library name)
  cmake_parse_arguments(ARG "PCH_CORE" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PCH_CORE)
    target_precompile_headers(${name} PRIVATE ${QUORVANE_PCH_CORE})
  else()
    target_precompile_headers(${name} PRIVATE ${QUORVANE_PCH_QT})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_APP_AREAS ${name})
endfunction()

# pos_test(NAME SOURCES ... [DEPS ...])
# One test executable per area, its cases registered with CTest.
function(pos_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock pos_test_support)
  target_precompile_headers(${name} PRIVATE ${QUORVANE_PCH_QT} <gtest/gtest.h>)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_PROPERTIES})
endfunction()
