# Small helpers so that every target gets the same warnings, precompiled headers and labels.

function(qel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
endfunction()

# Test code keeps line tables only (file and line in every backtrace and sanitizer report, no
# variable locations): the full debug information of the test programs cost about a third of their
# compile time and most of their link time, for nothing a failing test prints.
function(qel_test_debug_info target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$" OR QEL_SANITIZE)
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

set(QEL_PCH_HEADERS
  <QtCore/QString> <QtCore/QByteArray> <QtCore/QStringList> <QtCore/QObject> <QtCore/QVariant>
  <QtCore/QDateTime> <memory> <string> <vector> <functional> <stdexcept> <cstdint>)

# qel_add_library(NAME DIRS dir... LINKS lib... PRIVATE_LINKS lib... PRIVATE_INCLUDES dir...)
# A static library from every .cpp below the given folders; an interface library while the
# folders are still empty, so later targets can already link to it.
function(qel_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS;PRIVATE_LINKS;PRIVATE_INCLUDES" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(has_cpp FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    qel_target_warnings(${name})
    target_precompile_headers(${name} PRIVATE ${QEL_PCH_HEADERS})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src PRIVATE ${ARG_PRIVATE_INCLUDES})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
  endif()
endfunction()

# qel_add_test(FOLDER LINKS lib... [FIXTURE name] [RESOURCE_LOCK name])
# One GoogleTest program per test folder; its tests carry the folder's name as CTest label.
# FIXTURE replaces the template database as the fixture the tests require (a fixture whose setup
# requires the template database itself); RESOURCE_LOCK runs the program's tests one at a time
# against other holders of that resource.
function(qel_add_test folder)
  cmake_parse_arguments(ARG "" "FIXTURE;RESOURCE_LOCK" "LINKS" ${ARGN})
  if(NOT ARG_FIXTURE)
    set(ARG_FIXTURE qel_template_db)
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} qel_testsupport GTest::gtest GTest::gmock)
  if(TARGET qel_tsanclone)
    target_link_libraries(${target} PRIVATE qel_tsanclone)
  endif()
  qel_target_warnings(${target})
  qel_test_debug_info(${target})
  target_include_directories(${target} PRIVATE ${FBCLIENT_INCLUDE_DIR})
  target_precompile_headers(${target} PRIVATE ${QEL_PCH_HEADERS} <gtest/gtest.h>
                            ${CMAKE_SOURCE_DIR}/tests/support/qstringprint.h)
  # PROPERTIES is flattened into one list, so a property value must not hold a ";": a list of two
  # ENVIRONMENT entries would split and shift every later property. Hence one variable per
  # property (ENVIRONMENT and ENVIRONMENT_MODIFICATION).
  # The list of a program's tests is read when ctest starts; a sanitizer build on a loaded machine
  # takes longer than the default 5 s to print it.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${folder}
               ENVIRONMENT QT_QPA_PLATFORM=offscreen
               ENVIRONMENT_MODIFICATION QEL_TEMPLATE_DB=set:${QEL_TEMPLATE_DB}
               FIXTURES_REQUIRED ${ARG_FIXTURE}
               ${extra_properties})
endfunction()
