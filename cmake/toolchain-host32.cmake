# The 32-bit host tree (preset host32): the same Linux host build as "host", compiled with
# g++ -m32 so that the driver and hostkm run with the pointer sizes and structure layouts of
# x86 Windows. Needs Debian's g++-multilib and the i386 GoogleTest (tools/install-deps.sh).
# hostkm's 64-bit integer types carry an 8-byte alignment in this tree (see ntdef.h), which g++
# drops, with a warning, where they are template arguments.
set(CMAKE_C_FLAGS_INIT "-m32 -Wno-ignored-attributes")
set(CMAKE_CXX_FLAGS_INIT "-m32 -Wno-ignored-attributes")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
