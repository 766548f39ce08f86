# The desktop shell: configuration and access grant compiled in, the built web
# interface embedded as a Brotli-compressed asset table, and the GTK + WebKitGTK
# program `bramblebox`.

option(BRAMBLEBOX_DEV_SERVER "Load the interface from the development server on 127.0.0.1:1420 instead of the embedded table" OFF)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(BB_NPM npm REQUIRED)

set(BB_GEN ${CMAKE_BINARY_DIR}/generated)

# Build-time configuration and access grant -> C++ data.
add_custom_command(
  OUTPUT ${BB_GEN}/app_config.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen/gen_config.py
          ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/config/grant.json ${BB_GEN}/app_config.cpp
          ${PROJECT_VERSION} "${BRAMBLEBOX_UPDATE_ENDPOINT}" "${BRAMBLEBOX_UPDATER_PUBLIC_KEY}"
  DEPENDS tools/gen/gen_config.py config/app.json config/grant.json
  COMMENT "Generating the compiled-in configuration"
  VERBATIM)

# The web interface: npm run build writes web/dist.
file(GLOB_RECURSE BB_WEB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/*)
set(BB_WEB_STAMP ${BB_GEN}/web-build.stamp)
add_custom_command(
  OUTPUT ${BB_WEB_STAMP}
  COMMAND ${BB_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${BB_WEB_STAMP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  DEPENDS ${BB_WEB_SOURCES} web/index.html web/package.json web/package-lock.json web/vite.config.js
          web/svelte.config.js
  COMMENT "Building the web interface"
  VERBATIM)

# Host tool that compresses web/dist into the asset table.
add_executable(bb_gen_assets tools/gen/gen_assets.cpp)
target_link_libraries(bb_gen_assets PRIVATE PkgConfig::BROTLI)
set_target_properties(bb_gen_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_custom_command(
  OUTPUT ${BB_GEN}/assets_data.cpp
  COMMAND bb_gen_assets ${CMAKE_SOURCE_DIR}/web/dist ${BB_GEN}/assets_data.cpp
  DEPENDS bb_gen_assets ${BB_WEB_STAMP}
  COMMENT "Compressing the web interface into the asset table"
  VERBATIM)

# GUI-free shell pieces: configuration, asset table, access grant, service registry.
file(GLOB BB_SHELL_CORE_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
bb_embed_bytes(${CMAKE_SOURCE_DIR}/config/icons/window-icon.rgba ${BB_GEN}/window_icon_data.cpp
  shell/context.h bramblebox::shell default_window_icon_rgba)
add_library(bramblebox_shell_core STATIC ${BB_SHELL_CORE_SOURCES} ${BB_GEN}/app_config.cpp ${BB_GEN}/assets_data.cpp
  ${BB_GEN}/window_icon_data.cpp)
target_include_directories(bramblebox_shell_core PUBLIC src ${BB_GEN})
target_link_libraries(bramblebox_shell_core PUBLIC bramblebox_lib bramblebox_services PkgConfig::BROTLI simdjson::simdjson)

# The GTK + WebKitGTK shell and the program.
file(GLOB BB_SHELL_GTK_SOURCES CONFIGURE_DEPENDS src/shell/gtk/*.cpp)
add_library(bramblebox_shell_gtk STATIC ${BB_SHELL_GTK_SOURCES})
target_link_libraries(bramblebox_shell_gtk PUBLIC bramblebox_shell_core PkgConfig::GTK3 PkgConfig::WEBKIT)
if(TARGET bramblebox_tray)
  target_link_libraries(bramblebox_shell_gtk PUBLIC bramblebox_tray)
endif()
if(BRAMBLEBOX_DEV_SERVER)
  target_compile_definitions(bramblebox_shell_gtk PRIVATE BB_DEV_SERVER=1)
endif()

add_executable(bramblebox src/main.cpp)
target_link_libraries(bramblebox PRIVATE bramblebox_shell_gtk)

if(BRAMBLEBOX_TESTS AND NOT BRAMBLEBOX_FUZZ)
  file(GLOB BB_SHELL_TEST_SOURCES CONFIGURE_DEPENDS tests/shell/*.cpp)
  if(BB_SHELL_TEST_SOURCES)
    add_executable(test_shell ${BB_SHELL_TEST_SOURCES})
    target_link_libraries(test_shell PRIVATE bramblebox_shell_core bramblebox_testing GTest::gtest_main)
    target_compile_definitions(test_shell PRIVATE BB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BB_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(test_shell DISCOVERY_TIMEOUT 60)
  endif()

  # End-to-end: the real program under Xvfb with a private D-Bus session, driven
  # through WebKitWebDriver.
  find_program(BB_XVFB_RUN xvfb-run)
  find_program(BB_DBUS_RUN dbus-run-session)
  find_program(BB_WEBDRIVER WebKitWebDriver)
  find_program(BB_XDOTOOL xdotool)
  if(BB_XVFB_RUN AND BB_DBUS_RUN AND BB_WEBDRIVER AND BB_XDOTOOL AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/run_e2e.sh)
    # A window to drag files from.
    add_executable(bb_e2e_drag_source tests/e2e/drag_source.c)
    target_link_libraries(bb_e2e_drag_source PRIVATE PkgConfig::GTK3)
    set_target_properties(bb_e2e_drag_source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
    # The desktop portal's colour-scheme setting, played on the test's bus.
    add_executable(bb_e2e_fake_portal tests/e2e/fake_portal.c)
    target_link_libraries(bb_e2e_fake_portal PRIVATE PkgConfig::GTK3)
    set_target_properties(bb_e2e_fake_portal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
    # A window manager's close request, sent to a window.
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    add_executable(bb_e2e_close_request tests/e2e/close_request.c)
    target_link_libraries(bb_e2e_close_request PRIVATE PkgConfig::X11)
    set_target_properties(bb_e2e_close_request PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
    file(GLOB BB_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
    foreach(test ${BB_E2E_TESTS})
      get_filename_component(name ${test} NAME_WE)
      add_test(NAME e2e_${name}
               COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run_e2e.sh ${test} $<TARGET_FILE:bramblebox> ${CMAKE_BINARY_DIR}/e2e
                       $<TARGET_FILE:bb_e2e_drag_source> $<TARGET_FILE:bb_e2e_fake_portal>
                       $<TARGET_FILE:bb_e2e_close_request>)
      set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 180 RESOURCE_LOCK display)
    endforeach()
  endif()
endif()
