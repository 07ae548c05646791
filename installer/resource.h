// Resource numbers of the installer: its dialog templates, controls, icon and timers, and the
// numbers of the texts it takes from the language library.
#pragma once

#define IDI_INSTALLER           128

#define IDD_INSTALLER_MAIN      102
#define IDD_SEQ                 129   // message dialog (SeqDlg)
#define IDD_END                 130   // final dialog (EndDlg)
#define IDD_RUN                 131   // progress window (RunDlg)
#define IDD_MES                 132   // notice window of the XP family (MesDlg)

#define IDC_TITLE               1000
#define IDC_BODY                1001

// Timers of the hidden main dialog, and the final dialog's one-second timer.
#define IDT_START_SEQUENCE      201
#define IDT_END_PROGRAM         202
#define IDT_BRING_TO_FRONT      1

// Texts of the language library (ordinal 1).
#define IDS_FACE_NAME           1
#define IDS_OK                  109   // OK of single-button messages and of flag 2
#define IDS_CANCEL              110   // Cancel of flag 2
#define IDS_INSTALL             111   // OK of the confirmation (flag 4)
#define IDS_INSTALL_CANCEL      112   // Cancel of the confirmation (flag 4)
#define IDS_END_OK              113   // the final dialog's button
#define IDS_SUCCEEDED           115
#define IDS_INSTALLING          116
#define IDS_XP_NOTICE_HEADING   117
#define IDS_XP_NOTICE_BODY      118
#define IDS_NOT_ADMINISTRATOR   119
#define IDS_CONFIRM             122
#define IDS_CANCELLED           123
#define IDS_XP_WARNING          124
#define IDS_MIXER_CONNECTED     129
#define IDS_FAILED              147
