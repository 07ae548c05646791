// How a message dialog (SeqDlg) shows its message: buttons and icon, as bits.
#pragma once

#include <windows.h>

enum MessageFlags : UINT
{
    kMsgSingleOk      = 0x01,  // one centred OK button (text 109)
    kMsgOkCancel      = 0x02,  // OK and Cancel (texts 109 and 110)
    kMsgInstallCancel = 0x04,  // OK and Cancel (texts 111 and 112)
    kMsgQuestion      = 0x08,  // the system question icon
    kMsgWarning       = 0x10,  // the system warning icon
    kMsgInformation   = 0x20,  // the system information icon
};

// The two combinations the installation uses.
inline constexpr UINT kMsgWarningOk = kMsgSingleOk | kMsgWarning;          // 17
inline constexpr UINT kMsgConfirm   = kMsgInstallCancel | kMsgQuestion;    // 12
