# The package has one version, kept in the file VERSION at the top of the tree: its first line is
# the product version text ("1.300.000.000"), its second the release date (MM/DD/YYYY, as an
# INF's DriverVer writes it). Every binary takes them from here.
file(STRINGS "${PROJECT_SOURCE_DIR}/VERSION" VQX_VERSION_LINES)
list(LENGTH VQX_VERSION_LINES VQX_VERSION_LINE_COUNT)
if(NOT VQX_VERSION_LINE_COUNT EQUAL 2)
  message(FATAL_ERROR "VERSION must hold two lines: the version text and the release date")
endif()
list(GET VQX_VERSION_LINES 0 VQX_VERSION_TEXT)
list(GET VQX_VERSION_LINES 1 VQX_VERSION_DATE)
string(STRIP "${VQX_VERSION_TEXT}" VQX_VERSION_TEXT)
string(STRIP "${VQX_VERSION_DATE}" VQX_VERSION_DATE)
if(NOT VQX_VERSION_DATE MATCHES "^(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])/[0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "VERSION's second line must be a date like 12/21/2026, not '${VQX_VERSION_DATE}'")
endif()
if(NOT VQX_VERSION_TEXT MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must read like 1.300.000.000, not '${VQX_VERSION_TEXT}'")
endif()
# Leading zeros are part of the text but not of the numbers in a version resource.
math(EXPR VQX_VERSION_MAJOR "${CMAKE_MATCH_1}")
math(EXPR VQX_VERSION_MINOR "${CMAKE_MATCH_2}")
math(EXPR VQX_VERSION_BUILD "${CMAKE_MATCH_3}")
math(EXPR VQX_VERSION_REVISION "${CMAKE_MATCH_4}")
set(VQX_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/vqx_version.h.in"
               "${VQX_GENERATED_INCLUDE_DIR}/vqx_version.h" @ONLY)
