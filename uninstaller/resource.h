// Resource identifiers of Uninstall_VQX-7100.exe. The numbers are fixed: the string numbers are
// shared by the twelve string tables.
#pragma once

#define IDD_UNINSTALL           102     // the confirmation dialog (hidden when silent)
#define IDI_APP                 128     // the program icon, large and small
#define IDD_END                 129     // the end dialog of the second run

#define IDC_MESSAGE             1000    // the static text of both dialogs

#define IDS_COMPLETE            102     // the second run's success message
#define IDS_CONFIRM             103     // the confirmation question
#define IDS_YES                 105
#define IDS_NO                  106
#define IDS_FONT_SWITCH         107     // not empty where the dialogs switch to the GUI font
#define IDS_END_BUTTON          108     // the end dialog's button where it is not "OK"
#define IDS_ERROR               109     // "(%03d)" error number, then the file name (%s)

#define IDT_REMOVE              201     // timer: run the removal sequence
#define IDT_CLOSE               202     // timer: end the hidden dialog
