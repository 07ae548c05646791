/*
 * ntdef.h - basic kernel types of the host kernel platform.
 *
 * The sizes are those of Windows: CHAR/UCHAR 8 bits, SHORT/USHORT 16, LONG/ULONG 32,
 * LONGLONG/ULONGLONG 64, and the _PTR types as wide as a pointer. WCHAR is the host's wchar_t
 * (32 bits on Linux) so that L"..." literals keep working; only the driver's own structures use
 * it, so nothing depends on its width.
 *
 * Every structure has one layout on the host, whichever Windows build (x86 or x64) the driver
 * source is compiled as: hostkm itself is built once and shared by both. Constants whose value
 * depends on the target pointer size use HOSTKM_TARGET_POINTER_SIZE instead. A 32-bit host tree
 * (g++ -m32, the host32 preset) simulates the x86 build only, with the layouts and pointer sizes
 * of x86 Windows.
 */
#ifndef HOSTKM_NTDEF_H
#define HOSTKM_NTDEF_H

#include <stddef.h>
#include <stdint.h>

/* The pointer size of the Windows build being simulated (4 for x86, 8 for x64). */
#if defined(HOSTKM_TARGET_X86) || UINTPTR_MAX == 0xFFFFFFFFu
#if defined(_WIN64)
#error "the x64 driver needs a 64-bit host tree"
#endif
#define HOSTKM_TARGET_POINTER_SIZE 4
#else
#define HOSTKM_TARGET_POINTER_SIZE 8
#endif

#ifdef __cplusplus
#define HOSTKM_EXTERN_C extern "C"
#define HOSTKM_EXTERN_C_BEGIN extern "C" {
#define HOSTKM_EXTERN_C_END }
#else
#define HOSTKM_EXTERN_C extern
#define HOSTKM_EXTERN_C_BEGIN
#define HOSTKM_EXTERN_C_END
#endif

/* Calling conventions and declaration decorations have no meaning on the host. */
#define NTAPI
#define NTSYSAPI
#define NTKERNELAPI
#define NTHALAPI
#define NTSYSCALLAPI
#define WINAPI
#define CALLBACK
#define FASTCALL
#define DDKAPI
#define STDCALL
#define CDECL
#define FORCEINLINE inline __attribute__((always_inline))
#define DECLSPEC_NOVTABLE
#define DECLSPEC_NOTHROW
#define DECLSPEC_SELECTANY
#define DECLSPEC_ALIGN(x) __attribute__((aligned(x)))
#define POINTER_ALIGNMENT DECLSPEC_ALIGN(8)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

/* The source annotations the driver may carry. */
#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Inout_
#define _Inout_opt_
#define _In_reads_bytes_(n)
#define _Out_writes_bytes_(n)
#define _Use_decl_annotations_
#define _IRQL_requires_(x)
#define _IRQL_requires_max_(x)
#define _IRQL_raises_(x)
#define _IRQL_saves_
#define _IRQL_restores_
#define _Must_inspect_result_
#define _Function_class_(x)
#define _Dispatch_type_(x)
#define __drv_dispatchType(x)
#define _Success_(x)

#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define C_ASSERT(e) static_assert((e), #e)

#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif
#endif

#define FALSE 0
#define TRUE 1

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef void** PPVOID;

typedef char CHAR;
typedef unsigned char UCHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef int LONG;
typedef unsigned int ULONG;
/* 64-bit integers are 8-byte aligned inside structures on x86 Windows too; the i386 ABI of a
 * 32-bit host aligns them to 4, which would change KSDATARANGE and every structure after it.
 * (g++ drops the attribute where such a type is a template argument, as in a std::vector of
 * them, and says so; the host32 tree turns that warning off.) */
#if UINTPTR_MAX == 0xFFFFFFFFu
typedef long long LONGLONG __attribute__((aligned(8)));
typedef unsigned long long ULONGLONG __attribute__((aligned(8)));
#else
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
#endif
typedef int INT;
typedef unsigned int UINT;

typedef CHAR* PCHAR;
typedef UCHAR* PUCHAR;
typedef SHORT* PSHORT;
typedef USHORT* PUSHORT;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;

typedef char CCHAR;
typedef short CSHORT;
typedef ULONG CLONG;

typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef LONGLONG INT64;
typedef ULONGLONG UINT64;
typedef int32_t LONG32;
typedef uint32_t ULONG32;
typedef LONGLONG LONG64;
typedef ULONGLONG ULONG64;
typedef ULONGLONG DWORD64;
typedef LONG64* PLONG64;
typedef ULONG64* PULONG64;

typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef ULONG_PTR* PULONG_PTR;
typedef LONG_PTR* PLONG_PTR;
typedef SIZE_T* PSIZE_T;
typedef ULONG_PTR KAFFINITY;

typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;

typedef wchar_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef CHAR* PSTR;
typedef CHAR* LPSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCSTR;
typedef PCHAR PSZ;
typedef const char* PCSZ;

typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef LONG HRESULT;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;

typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;

typedef ULONG LOGICAL;

typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

typedef struct _UNICODE_STRING {
    USHORT Length;        /* bytes, without a terminator */
    USHORT MaximumLength; /* bytes */
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))

#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#define MAXLONG 0x7fffffff
#define MAXULONG 0xffffffffU
#define MAXUSHORT 0xffff
#define MAXUCHAR 0xff
#define MAXLONGLONG 0x7fffffffffffffffLL

#endif /* HOSTKM_NTDEF_H */
