// Resource numbers of the language library.
#pragma once

// Texts of the installer's table (answered by ordinal 1) are 1..199; the library's own follow.
#define IDS_FACE_NAME           1
#define IDS_OK                  109
#define IDS_CANCEL              110
#define IDS_LANGUAGE_CAPTION    200   // format: model name
#define IDS_LANGUAGE_PROMPT     201
#define IDS_UNSUPPORTED_WINDOWS 202   // format: model name

#define IDD_LANGUAGE            100
#define IDC_LANGUAGE_PROMPT     1000
#define IDC_LANGUAGE_LIST       1001
