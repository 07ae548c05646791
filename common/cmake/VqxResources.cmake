# The resource convention of the package's user-mode binaries.
#
#   vqx_add_resources(<target> RC <file.rc>
#                     [STRINGS <dir>]
#                     [MANIFEST requireAdministrator|asInvoker]
#                     [MAY_BE_EMPTY <number>...])
#
# RC is the binary's own resource file. It defines VQX_FILE_DESCRIPTION, VQX_ORIGINAL_FILENAME
# and VQX_FILE_TYPE and includes "version.rc" (the package's one version resource); when
# MANIFEST is given it defines VQX_MANIFEST as "requireAdministrator.manifest" or
# "asInvoker.manifest" and includes "manifest.rc".
#
# STRINGS names the one folder holding the binary's string tables: one UTF-8 file per language,
# named by its LANGID (1033.rc, 1031.rc, ...; see VQX_LANGUAGES), each with its LANGUAGE
# statement and STRINGTABLE. They are compiled together, and the build fails unless all twelve
# languages are present and define the same text numbers. Texts listed in MAY_BE_EMPTY are empty
# in some languages by design (an empty text and a missing one look alike once compiled) and are
# left out of that comparison.
find_program(VQX_BUILD_PYTHON NAMES python3 REQUIRED)

function(vqx_add_resources target)
  set(VQX_LANGUAGES 1028 1031 1033 1036 1040 1041 1042 1043 1049 2052 2070 3082)
  get_filename_component(VQX_RESOURCE_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../res ABSOLUTE)
  cmake_parse_arguments(ARG "" "RC;STRINGS;MANIFEST" "MAY_BE_EMPTY" ${ARGN})
  if(NOT ARG_RC)
    message(FATAL_ERROR "vqx_add_resources(${target}): RC is required")
  endif()
  set(rc_includes "${VQX_GENERATED_INCLUDE_DIR};${PROJECT_SOURCE_DIR}/cmake;${VQX_RESOURCE_DIR};${CMAKE_CURRENT_SOURCE_DIR};${PROJECT_SOURCE_DIR}/common")
  get_filename_component(rc_path ${ARG_RC} ABSOLUTE)
  if(ARG_MANIFEST)
    if(NOT ARG_MANIFEST MATCHES "^(requireAdministrator|asInvoker)$")
      message(FATAL_ERROR "vqx_add_resources(${target}): MANIFEST is requireAdministrator or asInvoker")
    endif()
  endif()
  target_sources(${target} PRIVATE ${rc_path})
  # windres reports no include dependencies to the build: name the shared ones here.
  file(GLOB manifests ${VQX_RESOURCE_DIR}/*.manifest)
  set_source_files_properties(${rc_path} PROPERTIES
    INCLUDE_DIRECTORIES "${rc_includes}"
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/version.rc;${VQX_GENERATED_INCLUDE_DIR}/vqx_version.h;${VQX_RESOURCE_DIR}/manifest.rc;${manifests}")

  if(ARG_STRINGS)
    get_filename_component(strings_dir ${ARG_STRINGS} ABSOLUTE)
    set(all_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.rc)
    set(content "// Generated: the string tables of ${target}, one file per language.\n#include <windows.h>\n#pragma code_page(65001)\n")
    set(language_files "")
    foreach(language ${VQX_LANGUAGES})
      set(file ${strings_dir}/${language}.rc)
      if(NOT EXISTS ${file})
        message(FATAL_ERROR "${target}: the string tables lack ${file}")
      endif()
      list(APPEND language_files ${file})
      string(APPEND content "#include \"${file}\"\n")
    endforeach()
    file(GLOB present ${strings_dir}/*.rc)
    list(REMOVE_ITEM present ${language_files})
    if(present)
      message(FATAL_ERROR "${target}: string tables of no package language: ${present}")
    endif()
    file(CONFIGURE OUTPUT ${all_rc} CONTENT "${content}")
    target_sources(${target} PRIVATE ${all_rc})
    set_source_files_properties(${all_rc} PROPERTIES
      INCLUDE_DIRECTORIES "${rc_includes}"
      OBJECT_DEPENDS "${language_files}")

    # Every language must define the same text numbers.
    string(REPLACE ";" "," may_be_empty "${ARG_MAY_BE_EMPTY}")
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.res)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_RC_COMPILER} -O res -c 65001 -I ${VQX_RESOURCE_DIR} -i ${all_rc} -o ${res}
      COMMAND ${VQX_BUILD_PYTHON} ${VQX_RESOURCE_DIR}/check_string_tables.py ${res} ${stamp} "${may_be_empty}"
      DEPENDS ${all_rc} ${language_files} ${VQX_RESOURCE_DIR}/check_string_tables.py
      COMMENT "Checking the string tables of ${target}"
      VERBATIM)
    add_custom_target(${target}_strings_check DEPENDS ${stamp})
    add_dependencies(${target} ${target}_strings_check)
  endif()
endfunction()

# Build settings of every user-mode binary of the package (GUI programs and DLLs): Windows 2000
# interfaces only, self-contained (no MinGW run-time DLLs), ASLR and DEP compatible.
function(vqx_win32_binary target)
  target_link_options(${target} PRIVATE
    -static -static-libgcc -static-libstdc++ -s
    -Wl,--subsystem,windows
    -Wl,--major-os-version,5 -Wl,--minor-os-version,0
    -Wl,--major-subsystem-version,5 -Wl,--minor-subsystem-version,0
    -Wl,--dynamicbase -Wl,--nxcompat)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0500 WINVER=0x0500)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
endfunction()
