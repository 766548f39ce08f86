# Shell services without GUI: file watching, single instance, launch at login,
# updates and small system facts. No GTK here, so the library and its tests
# build also without the desktop shell.
file(GLOB BB_SERVICES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/services/*.cpp)
add_library(bramblebox_services STATIC ${BB_SERVICES_SOURCES})
target_include_directories(bramblebox_services PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(bramblebox_services PUBLIC bramblebox_lib bramblebox_drive PkgConfig::CURL PkgConfig::SODIUM Threads::Threads)

if(BRAMBLEBOX_TESTS AND NOT BRAMBLEBOX_FUZZ)
  file(GLOB BB_SERVICES_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/services/*.cpp)
  if(BB_SERVICES_TEST_SOURCES)
    add_executable(test_services ${BB_SERVICES_TEST_SOURCES})
    target_link_libraries(test_services PRIVATE bramblebox_services bramblebox_testing GTest::gtest_main)
    target_compile_definitions(test_services PRIVATE BB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BB_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(test_services DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "BB_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endif()
