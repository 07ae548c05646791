// Resource numbers of the version utility.
#pragma once

#define IDI_PROGRAM             128

#define IDD_VERSION             102
#define IDC_VERSION_TEXT        1000  // "Ver" and the package version; hidden when not sound
#define IDC_MESSAGE             1002  // the package's name, or the request to reinstall
#define IDC_DRIVER_GROUP        1004
#define IDC_DIVIDER             1006  // hidden when not sound

#define IDS_REINSTALL           1
#define IDS_VERSION_FORMAT      2     // format: the package version
#define IDS_CAPTION             5
#define IDS_PACKAGE_NAME        6
#define IDS_DRIVER_GROUP        7
