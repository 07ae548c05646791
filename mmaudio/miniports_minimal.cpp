/*
 * miniports_minimal.cpp - the miniport creators before the wave and topology miniports exist:
 * they create nothing, so the start installs no subdevice. The miniports replace this file.
 */
#include "adapter.h"

NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN, POOL_TYPE)
{
    *Unknown = NULL;
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CreateMiniportTopology(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN, POOL_TYPE)
{
    *Unknown = NULL;
    return STATUS_NOT_IMPLEMENTED;
}
