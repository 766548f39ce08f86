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

# The tray icon over D-Bus (GIO only, no GTK), with its image compiled in.
pkg_check_modules(GIO IMPORTED_TARGET gio-2.0)
if(GIO_FOUND)
  bb_embed_bytes(${CMAKE_SOURCE_DIR}/src/tray/tray_icon.png ${CMAKE_BINARY_DIR}/generated/tray_icon_data.cpp
    tray/tray.h bramblebox::tray tray_icon_png)
  file(GLOB BB_TRAY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tray/*.cpp)
  add_library(bramblebox_tray STATIC ${BB_TRAY_SOURCES} ${CMAKE_BINARY_DIR}/generated/tray_icon_data.cpp)
  target_include_directories(bramblebox_tray PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(bramblebox_tray PUBLIC bramblebox_drive PkgConfig::GIO PkgConfig::ZLIB)
  if(BRAMBLEBOX_TESTS AND NOT BRAMBLEBOX_FUZZ)
    file(GLOB BB_TRAY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tray/*.cpp)
    if(BB_TRAY_TEST_SOURCES)
      add_executable(test_tray ${BB_TRAY_TEST_SOURCES})
      target_link_libraries(test_tray PRIVATE bramblebox_tray bramblebox_testing GTest::gtest_main)
      gtest_discover_tests(test_tray DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endif()
