// The second run's end dialog (IDD_END): shows the outcome of the removal and waits for OK.
#pragma once

#include <windows.h>

class CEndDlg
{
public:
    explicit CEndDlg(LPCWSTR message) : m_message(message) {}

    CEndDlg(const CEndDlg&) = delete;
    CEndDlg& operator=(const CEndDlg&) = delete;

    INT_PTR DoModal();

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

    void OnInitDialog(HWND hDlg);

    LPCWSTR m_message;
    HFONT   m_hFont = nullptr;
};
