/*
 * kmcompat.h - the kernel headers of the driver, in the one order that works.
 *
 * Every driver source includes this header instead of the DDK headers themselves. It builds
 * against the mingw-w64 DDK for the real drivers and against hostkm's headers of the same names
 * on the Linux host, so both see exactly the same include sequence.
 *
 * The mingw-w64 DDK needs a little help when it is used from C++:
 *  - wdm.h defines InterlockedBitTestAndSet/Reset itself, which intrin.h (pulled in by the
 *    compiler's headers at -O2) has already declared; claiming the intrinsics as defined keeps
 *    intrin.h's declarations out.
 *  - punknown.h uses DECLSPEC_NOVTABLE and DECLSPEC_NOTHROW, which only the user-mode headers
 *    define.
 *  - ksmedia.h names TCHAR in one structure; the kernel has no TCHAR, and the driver never uses
 *    that structure, so a wide TCHAR is enough.
 *  - portcls.h declares the WaveRT interfaces with two KSRTAUDIO types that ks.h lacks; the
 *    driver has no WaveRT miniport, so incomplete types are enough.
 *  - ksmedia.h declares KSDATAFORMAT_WAVEFORMATEX and its kin only when mmreg.h came first;
 *    portcls.h includes mmreg.h too late for that.
 *  - usbdlib.h uses the USB descriptor and URB types without including their headers, and
 *    declares the USBD helpers without C linkage.
 *  - wdm.h maps ExAllocatePoolWithTag to the untagged call unless POOL_TAGGING is defined.
 */
#ifndef VQX_KMCOMPAT_H
#define VQX_KMCOMPAT_H

#if !defined(HOSTKM)
#define POOL_TAGGING 1
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#ifndef DECLSPEC_NOVTABLE
#define DECLSPEC_NOVTABLE
#endif
#ifndef DECLSPEC_NOTHROW
#define DECLSPEC_NOTHROW __attribute__((nothrow))
#endif
#endif

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#if !defined(HOSTKM) && !defined(_TCHAR_DEFINED)
typedef WCHAR TCHAR;
#define _TCHAR_DEFINED
#endif
/* ksmedia.h declares its wave format records only when mmreg.h came first. */
#define NOBITMAP
#include <mmreg.h>
#undef NOBITMAP
#include <ksmedia.h>

#if !defined(HOSTKM)
typedef struct _KSRTAUDIO_HWLATENCY KSRTAUDIO_HWLATENCY;
typedef struct _KSRTAUDIO_HWREGISTER KSRTAUDIO_HWREGISTER;
#endif
#include <portcls.h>

#include <usb.h>
#include <usbioctl.h>
/* The DDK's usbdlib.h declares the USBD helpers without C linkage. */
extern "C" {
#include <usbdlib.h>
}

#endif /* VQX_KMCOMPAT_H */
