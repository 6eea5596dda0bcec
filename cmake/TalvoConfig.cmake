# talvo_add_installer_config(<target> URL <url> EMAIL <address> PILOT <ON|OFF>
#                            [PUBLISHERS <name>...])
# Makes a small static library holding InstallerConfig::Default() with these values.
# Every executable links exactly one; test variants of the program differ only here.
function(talvo_add_installer_config target)
  cmake_parse_arguments(ARG "" "URL;EMAIL;PILOT" "PUBLISHERS" ${ARGN})
  set(TALVO_CONFIG_URL "${ARG_URL}")
  set(TALVO_CONFIG_EMAIL "${ARG_EMAIL}")
  if(ARG_PILOT)
    set(TALVO_CONFIG_PILOT "true")
  else()
    set(TALVO_CONFIG_PILOT "false")
  endif()
  set(TALVO_CONFIG_PUBLISHERS "")
  foreach(publisher IN LISTS ARG_PUBLISHERS)
    string(APPEND TALVO_CONFIG_PUBLISHERS "R\"talvo(${publisher})talvo\", ")
  endforeach()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/engine/config/installer_config_default.cpp.in"
                 "${source}" @ONLY)
  add_library(${target} STATIC "${source}")
  target_link_libraries(${target} PUBLIC talvo_engine)
  talvo_target_defaults(${target})
endfunction()
