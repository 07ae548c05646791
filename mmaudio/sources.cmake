# The driver's source files, shared by the Windows builds and the host build.
set(MMAUDIO_SOURCES
  driverentry.cpp
)
