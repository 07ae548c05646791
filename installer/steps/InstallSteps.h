// The installer's working steps, as the installation sequence calls them.
#pragma once

#include "AsioRegistration.h"
#include "DeviceList.h"
#include "DriverPackage.h"
#include "KernelDriver.h"
#include "PackageSource.h"
#include "ProgramFolder.h"
#include "Shortcut.h"
#include "StepRegistry.h"
#include "UninstallEntry.h"
