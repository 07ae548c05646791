// Resource numbers of the ASIO settings program.
#pragma once

#define IDI_PROGRAM             128

#define IDD_SETTINGS            102
#define IDC_BIT16               1001  // radio button: bitResolution 0
#define IDC_LATENCY_TEXT        1002  // the buffer's duration, string 10
#define IDC_BUFFER_LABEL        1003
#define IDC_SAMPLES_TEXT        1004  // the buffer's size, string 4
#define IDC_LATENCY_LABEL       1005
#define IDC_STANDARD            1006  // "Standard Setting"
#define IDC_BLOCKS              1007  // trackbar, in blocks of 64 samples
#define IDC_EXPLANATION         1008
#define IDC_BIT24               1011  // radio button: bitResolution 1
#define IDC_BIT_DEPTH_LABEL     1012

#define IDS_OK                  1
#define IDS_CANCEL              2
#define IDS_BUFFER_LABEL        3
#define IDS_SAMPLES_FORMAT      4     // format: samples
#define IDS_LATENCY_LABEL       5
#define IDS_CAPTION             6
#define IDS_EXPLANATION         7
#define IDS_STANDARD            8
#define IDS_IN_USE              9
#define IDS_LATENCY_FORMAT      10    // format: milliseconds, tenths
#define IDS_NOT_INSTALLED       11
#define IDS_BIT_DEPTH_LABEL     13
#define IDS_BIT16               14
#define IDS_BIT24               15
