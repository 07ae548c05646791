/*
 * windef.h - the Win32 base types that kernel-mode audio headers use.
 */
#ifndef HOSTKM_WINDEF_H
#define HOSTKM_WINDEF_H

#include <ntdef.h>

/* Gives code written against the user-mode Win32 headers the same type names on top of the NT
   types from ntdef.h, plus macros that pack two halves into one value and take them apart again. */
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef ULONG DWORD;
typedef int BOOL;
typedef float FLOAT;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef BOOL* PBOOL;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

/* The first argument is the low half: MAKEWORD(0x34, 0x12) gives 0x1234. */
#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a) & 0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)((DWORD_PTR)(a) & 0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
/* The cast drops bits above 31. */
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))

#endif /* HOSTKM_WINDEF_H */
