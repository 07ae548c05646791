# The driver's source files, shared by the Windows builds and the host build.
set(MMAUDIO_SOURCES
  adaptercommon.cpp
  adapterpower.cpp
  driverentry.cpp
  guids.cpp
  miniports_minimal.cpp
  settings.cpp
  startdevice.cpp
  transfers_minimal.cpp
  usbdevice.cpp
)
