/*
 * guids.cpp - the one translation unit that defines the interface, class and property
 * identifiers the driver's headers declare.
 */
#define INITGUID
#define PUT_GUIDS_HERE
#include "mmaudio.h"
#include "iadaptercommon.h"
