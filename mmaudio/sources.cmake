# The driver's source files, shared by the Windows builds and the host build.
set(MMAUDIO_SOURCES
  adaptercommon.cpp
  adapterpower.cpp
  driverentry.cpp
  fill.cpp
  framecopy.cpp
  guids.cpp
  ksguids.cpp
  mintopo.cpp
  minwave.cpp
  minwavestream.cpp
  position.cpp
  settings.cpp
  startdevice.cpp
  transfer.cpp
  usbdevice.cpp
)
