# The driver on the host kernel platform: the same sources as the real drivers, compiled twice
# with g++ and linked into the host tests.
#   mmaudio_host_x86 - as the x86 driver: HOSTKM_TARGET_X86 gives the constants that depend on the
#                      target's pointer size (the PortCls device extension, ...) their x86 values;
#   mmaudio_host_x64 - as the x64 driver: _WIN64 is defined, as for the real x64 build.
# Structure layouts are the host's in both (hostkm is built once and shared); a 32-bit host tree
# builds mmaudio_host_x86 only, with x86 layouts throughout. As in the Windows
# builds, a warning in the driver is an error, and -fno-lifetime-dse keeps the zero fill of the
# objects' pool blocks (see win/driver.cmake). C++ exceptions stay enabled: a simulation that
# halts on a fatal violation unwinds through the driver's frames back to the test.
foreach(arch ${VQX_HOST_DRIVER_ARCHS})
  add_library(mmaudio_host_${arch} STATIC ${MMAUDIO_SOURCES})
  # The fuzz tree builds with clang, which has no such flag and warns of other things than the
  # compilers of the Windows builds: -Werror stays with g++.
  target_compile_options(mmaudio_host_${arch} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Werror>
                         $<$<CXX_COMPILER_ID:GNU>:-fno-lifetime-dse>)
  target_include_directories(mmaudio_host_${arch} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                             ${VQX_GENERATED_INCLUDE_DIR})
  target_link_libraries(mmaudio_host_${arch} PUBLIC hostkm)
endforeach()
target_compile_definitions(mmaudio_host_x86 PUBLIC HOSTKM_TARGET_X86=1)
if(TARGET mmaudio_host_x64)
  target_compile_definitions(mmaudio_host_x64 PUBLIC _WIN64=1)
endif()
