# The real kernel-mode driver: a native-subsystem PE file with no C or C++ run-time, importing
# only from kernel-mode modules.
if(VQX_WINDOWS_ARCH STREQUAL "x64")
  set(MMAUDIO_SYS_NAME "VQX-7100Audio64")
  set(MMAUDIO_ENTRY "DriverEntry")
  set(MMAUDIO_MIN_MINOR 2)   # Windows XP x64 / Server 2003
else()
  set(MMAUDIO_SYS_NAME "VQX-7100Audio")
  set(MMAUDIO_ENTRY "_DriverEntry@8")
  set(MMAUDIO_MIN_MINOR 0)   # Windows 2000
endif()

# Import libraries from our own lists of the functions used: portcls.sys, which mingw-w64 does
# not ship, and usbd.sys, whose mingw-w64 x86 import library names the stdcall-decorated
# symbols instead of the plain names usbd.sys exports.
set(MMAUDIO_IMPORT_LIBS "")
set(MMAUDIO_IMPORT_TARGETS "")
foreach(module portcls usbd)
  set(def_out ${CMAKE_CURRENT_BINARY_DIR}/${module}.def)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/win/${module}.def.in def_text)
  if(VQX_WINDOWS_ARCH STREQUAL "x64")
    string(REGEX REPLACE "@[0-9]+" "" def_text "${def_text}")
  endif()
  file(GENERATE OUTPUT ${def_out} CONTENT "${def_text}")
  set(lib_out ${CMAKE_CURRENT_BINARY_DIR}/lib${module}.a)
  set(kill_at "")
  if(VQX_WINDOWS_ARCH STREQUAL "x86")
    set(kill_at "-k")
  endif()
  add_custom_command(OUTPUT ${lib_out}
    COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d ${def_out} -l ${lib_out}
    DEPENDS ${def_out} ${CMAKE_CURRENT_SOURCE_DIR}/win/${module}.def.in
    COMMENT "Import library for ${module}.sys")
  add_custom_target(${module}_implib DEPENDS ${lib_out})
  list(APPEND MMAUDIO_IMPORT_LIBS ${lib_out})
  list(APPEND MMAUDIO_IMPORT_TARGETS ${module}_implib)
endforeach()

add_library(mmaudio_sys SHARED ${MMAUDIO_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/win/mmaudio.rc)
add_dependencies(mmaudio_sys ${MMAUDIO_IMPORT_TARGETS})
set_target_properties(mmaudio_sys PROPERTIES
  OUTPUT_NAME ${MMAUDIO_SYS_NAME}
  PREFIX ""
  SUFFIX ".sys"
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
# No import library of our own for a driver.
set_target_properties(mmaudio_sys PROPERTIES IMPORT_PREFIX "" IMPORT_SUFFIX ".unused.a")
set(MMAUDIO_DDK_INCLUDE /usr/${VQX_MINGW_TRIPLE}/include/ddk)
target_include_directories(mmaudio_sys PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${VQX_GENERATED_INCLUDE_DIR})
target_include_directories(mmaudio_sys SYSTEM PRIVATE ${MMAUDIO_DDK_INCLUDE})
target_compile_definitions(mmaudio_sys PRIVATE _KERNEL_MODE=1)
# -fno-lifetime-dse: the driver's objects rely on the zero-filled pool block their class-scoped
# operator new returns; without the flag g++ may drop that fill as a store to an object whose
# lifetime has not begun.
target_compile_options(mmaudio_sys PRIVATE
  -Werror -fno-lifetime-dse
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector -fno-asynchronous-unwind-tables -mno-stack-arg-probe
  $<$<STREQUAL:${VQX_WINDOWS_ARCH},x64>:-mno-red-zone>)
target_link_options(mmaudio_sys PRIVATE
  -nostdlib -nostartfiles -shared
  -Wl,--subsystem,native
  -Wl,-e,${MMAUDIO_ENTRY}
  -Wl,--image-base,0x10000
  -Wl,--exclude-all-symbols
  -Wl,--major-os-version,5 -Wl,--minor-os-version,${MMAUDIO_MIN_MINOR}
  -Wl,--major-subsystem-version,5 -Wl,--minor-subsystem-version,${MMAUDIO_MIN_MINOR}
  -Wl,--dynamicbase -Wl,--nxcompat)
target_link_libraries(mmaudio_sys PRIVATE ${MMAUDIO_IMPORT_LIBS} ntoskrnl hal ks gcc)
# The stack budget at DISPATCH_LEVEL: g++ writes each object's call graph with its frames, and
# the build fails when a frame on the completion, fill, copy, position, patch or timer DPC paths
# exceeds 512 bytes or their deepest chain 1 KB (the report: build/<preset>/mmaudio/stack-usage.txt;
# dist/ holds the package files only).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_options(mmaudio_sys PRIVATE -fcallgraph-info=su)
add_custom_command(TARGET mmaudio_sys POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/stackcheck.py
          --frame-limit 512 --chain-limit 1024 --report ${CMAKE_CURRENT_BINARY_DIR}/stack-usage.txt
          ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/mmaudio_sys.dir
  COMMENT "Stack budget of ${MMAUDIO_SYS_NAME}.sys at DISPATCH_LEVEL"
  VERBATIM)
# windres includes are not scanned for dependencies: name the shared version resource and the
# generated version header, so a new VERSION rebuilds the driver's resource.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/win/mmaudio.rc PROPERTIES
  INCLUDE_DIRECTORIES "${VQX_GENERATED_INCLUDE_DIR};${PROJECT_SOURCE_DIR}/cmake"
  OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/version.rc;${VQX_GENERATED_INCLUDE_DIR}/vqx_version.h")
