# Helpers that keep every area built the same way.

# The standard library and Qt headers that nearly every translation unit pulls in.
set(QUORVANE_PCH_CORE
  <algorithm> <cstdint> <functional> <memory> <optional> <string> <utility> <variant> <vector>)
# With nlohmann's types declared compiled elsewhere (pos_json_instances.h): a unit built with
# either of the headers below calls those copies instead of emitting its own.
set(QUORVANE_JSON_INSTANCES "${CMAKE_SOURCE_DIR}/apps/pos/shared/format/pos_json_instances.h")
set(QUORVANE_PCH_QT
  ${QUORVANE_PCH_CORE} <QtCore/QByteArray> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString>
  <QtCore/QStringList> <QtCore/QTimer> <QtCore/QVariant> ${QUORVANE_JSON_INSTANCES})

# What most test files include besides: each test program parsed these again. A test batch
# spends a fifth of its time parsing; this saves the middle-sized ones 4 to 7 %, the largest
# (which spend their time generating code) nothing.
set(QUORVANE_PCH_TEST
  ${QUORVANE_PCH_QT} <chrono> <map> <gtest/gtest.h> <nlohmann/json.hpp> <QCoroTask>
  <QtCore/QCoreApplication> <QtCore/QCryptographicHash> <QtCore/QDateTime> <QtCore/QDir>
  <QtCore/QElapsedTimer> <QtCore/QFile> <QtCore/QProcess> <QtCore/QRegularExpression>
  <QtCore/QTemporaryDir> <QtTest/QSignalSpy> <QtTest/QTest> <QtWidgets/QApplication>
  <QtWidgets/QLabel> <QtWidgets/QPushButton>)
# The modules the test header is built with, and so every test program's: a program that lacks
# one (or has one more) makes GCC refuse the header with a -Winvalid-pch warning.
set(QUORVANE_TEST_MODULES Qt6::Widgets Qt6::Network Qt6::Test QCoro6::Core GTest::gtest)

# Test code is compiled without optimisation: it is more than half of the code, mostly templates
# and fixtures whose speed does not matter, and its heavy units took up to 1.7 times as long at
# -O2. The areas it tests keep the product's flags. Everything under tests/ and the test precompiled
# header take these options (GCC refuses a header built with other optimisation).
set(QUORVANE_TEST_COMPILE_OPTIONS -O0)

# A precompiled header costs well over 100 MB on disk with debug info, so
# every target reuses one of four, built once by a small holder target: core, qt, and for code
# at the tests' optimisation level test (with widgets and gtest) and support (the doubles).
# The holders link what their users link, so the flags agree and GCC
# accepts the reused header.
function(quorvane_pch_holder kind out_var)
  set(holder quorvane_pch_${kind})
  if(NOT TARGET ${holder})
    set(source "${CMAKE_BINARY_DIR}/pch/${kind}.cpp")
    if(NOT EXISTS "${source}")
      file(WRITE "${source}" "// Holds the shared precompiled header.\n")
    endif()
    add_library(${holder} OBJECT "${source}")
    if(kind STREQUAL "core")
      target_precompile_headers(${holder} PRIVATE ${QUORVANE_PCH_CORE})
    elseif(kind STREQUAL "qt")
      target_link_libraries(${holder} PRIVATE Qt6::Core)
      target_precompile_headers(${holder} PRIVATE ${QUORVANE_PCH_QT})
    elseif(kind STREQUAL "support")
      target_link_libraries(${holder} PRIVATE Qt6::Core)
      target_compile_options(${holder} PRIVATE ${QUORVANE_TEST_COMPILE_OPTIONS})
      target_precompile_headers(${holder} PRIVATE ${QUORVANE_PCH_QT})
    else()
      target_link_libraries(${holder} PRIVATE ${QUORVANE_TEST_MODULES})
      target_compile_options(${holder} PRIVATE ${QUORVANE_TEST_COMPILE_OPTIONS})
      target_precompile_headers(${holder} PRIVATE ${QUORVANE_PCH_TEST})
    endif()
    quorvane_mocs_without_pch(${holder})
  endif()
  set(${out_var} ${holder} PARENT_SCOPE)
endfunction()

# Moc output compiles inside the sources that include it, so what AUTOMOC still gathers into
# mocs_compilation.cpp is empty; loading the precompiled header for it cost 0.5 to 1 s of CPU
# a target. A header whose moc output no source includes still compiles there, only slower.
function(quorvane_mocs_without_pch target)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The copies that header declares, for every target built with it.
function(quorvane_json_instances target)
  if(NOT TARGET pos_json_instances)
    add_library(pos_json_instances STATIC
      "${CMAKE_SOURCE_DIR}/apps/pos/shared/format/pos_json_instances.cpp")
    target_include_directories(pos_json_instances PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(pos_json_instances PUBLIC nlohmann_json::nlohmann_json)
  endif()
  target_link_libraries(${target} PRIVATE pos_json_instances)
endfunction()

# quorvane_use_pch(TARGET core|qt|test|support)
function(quorvane_use_pch target kind)
  quorvane_pch_holder(${kind} holder)
  target_precompile_headers(${target} REUSE_FROM ${holder})
  quorvane_mocs_without_pch(${target})
  if(NOT kind STREQUAL "core")
    quorvane_json_instances(${target})
  endif()
endfunction()

# Areas and tests compile as unity builds: a clean build on two cores stays inside CI's
# limit. Names in a source file's unnamed namespace must therefore be unique within its
# target. GCC takes the included sources for headers and warns about their unnamed types.
# Each batch parses the heavy headers and emits the templates it uses once more, ten seconds
# and more for a product batch, so a target compiles as one batch up to
# QUORVANE_UNITY_BATCH_LIMIT sources; a larger one is cut into batches of equal size (one
# of 80 sources needs about 2.5 GB).
set(QUORVANE_UNITY_BATCH_LIMIT 96)
function(quorvane_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  # Sized once the directory has added all of the target's sources.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL quorvane_unity_batches [[${target}]])")
endfunction()

function(quorvane_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|cxx|cc)$")
      get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
      if(NOT skip)
        math(EXPR count "${count} + 1")
      endif()
    endif()
  endforeach()
  math(EXPR batches "(${count} + ${QUORVANE_UNITY_BATCH_LIMIT} - 1) / ${QUORVANE_UNITY_BATCH_LIMIT}")
  if(batches LESS 1)
    set(batches 1)
  endif()
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  if(size LESS 1)
    set(size 1)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# pos_area_library(NAME
#   SOURCES ...            translation units of the area
#   [DEPS ...]             libraries it links publicly
#   [PCH_CORE]             no Qt in the precompiled header (code without Qt))
# One static library per area; all of them end up in the app shared library.
function(pos_area_library name)
  cmake_parse_arguments(ARG "PCH_CORE" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  quorvane_unity(${name})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PCH_CORE)
    quorvane_use_pch(${name} core)
  else()
    quorvane_use_pch(${name} qt)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_APP_AREAS ${name})
endfunction()

# pos_test(NAME SOURCES ... [DEPS ...] [PROPERTIES ...] [RUN_SERIAL_TESTS FILTER])
# One test executable per area, its cases registered with CTest. The cases that FILTER (a gtest
# filter) selects run alone. Each executable of an area's folders costs its own parse of the
# heavy headers and its own copy of every template it uses, seconds a target: an area's
# domain, data, application and presentation tests share one.
function(pos_test name)
  cmake_parse_arguments(ARG "" "RUN_SERIAL_TESTS" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  quorvane_unity(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock pos_test_support)
  quorvane_use_pch(${name} test)
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_PROPERTIES})
  if(ARG_RUN_SERIAL_TESTS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_RUN_SERIAL_TESTS}"
      PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_RUN_SERIAL_TESTS}"
      PROPERTIES ${properties} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# pos_test_helper(TEST NAME MACRO SOURCE)
# A program the tests of TEST start beside themselves (a terminal they kill, a second writer).
# SOURCE defines its main with POS_TEST_HELPER(NAME) (tests/support/test_helper.h) and compiles
# into TEST, which runs that main when it is started as NAME, a link beside it; MACRO holds the
# link's path. A program of its own would parse the area's headers again and link once more.
function(pos_test_helper test name macro source)
  target_sources(${test} PRIVATE ${source})
  add_custom_command(TARGET ${test} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${test}> ${name}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${test}>
    VERBATIM)
  target_compile_definitions(${test} PRIVATE ${macro}="$<TARGET_FILE_DIR:${test}>/${name}")
endfunction()

# Every target of DIR and the folders below it that runs moc runs the header-only wrapper.
function(quorvane_moc_header_only dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      get_target_property(automoc ${target} AUTOMOC)
      if(automoc)
        set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE
          "${CMAKE_BINARY_DIR}/moc_header_only")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quorvane_moc_header_only("${subdir}")
  endforeach()
endfunction()
