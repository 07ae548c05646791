# The package has one version, kept in the file VERSION at the top of the tree as the product
# version text ("1.300.000.000"). Every binary takes it from the header generated here.
file(READ "${PROJECT_SOURCE_DIR}/VERSION" VQX_VERSION_TEXT)
string(STRIP "${VQX_VERSION_TEXT}" VQX_VERSION_TEXT)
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
