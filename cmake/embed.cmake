# bb_embed_bytes(INPUT OUTPUT HEADER NAMESPACE FUNCTION)
# Writes OUTPUT, a C++ file defining `std::string_view NAMESPACE::FUNCTION()` that
# answers the bytes of INPUT compiled in; HEADER declares it. Re-run on change.
function(bb_embed_bytes input output header namespace function)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${input})
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated from ${name}.
#include \"${header}\"
namespace ${namespace} {
namespace { constexpr char kBytes[] = {${bytes}}; }
std::string_view ${function}() { return {kBytes, sizeof kBytes}; }
}  // namespace ${namespace}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
