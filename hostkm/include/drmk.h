/*
 * drmk.h - the DRM face of an audio stream: the rights that travel with protected content.
 */
#ifndef HOSTKM_DRMK_H
#define HOSTKM_DRMK_H

#include <ntdef.h>
#include <guiddef.h>

/* Declares the rights that accompany protected audio and the COM-style interface through which a
   stream receives a content identifier together with those rights. */
typedef struct tagDRMRIGHTS {
    BOOL CopyProtect;
    ULONG Reserved;
    BOOL DigitalOutputDisable;
} DRMRIGHTS, *PDRMRIGHTS;
typedef const DRMRIGHTS* PCDRMRIGHTS;

DEFINE_GUID(IID_IDrmAudioStream, 0x1915C967, 0x3299, 0x48CB, 0xA3, 0xE4, 0x69, 0xFD, 0x1D, 0x1B,
            0x30, 0x6E);

#undef INTERFACE
#define INTERFACE IDrmAudioStream
DECLARE_INTERFACE_(IDrmAudioStream, IUnknown)
{
    /* These three repeat IUnknown's methods, so they override the inherited ones, and SetContentId
       is the only method this interface adds. */
    STDMETHOD_(NTSTATUS, QueryInterface)(THIS_ REFIID InterfaceId, PVOID* Interface) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    STDMETHOD_(NTSTATUS, SetContentId)(THIS_ ULONG ContentId, PCDRMRIGHTS DrmRights) PURE;
};
#undef INTERFACE
typedef IDrmAudioStream* PDRMAUDIOSTREAM;

#endif /* HOSTKM_DRMK_H */
