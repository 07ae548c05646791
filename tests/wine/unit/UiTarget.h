/*
 * Ids by which the dialog's code finds its template and controls.
 */
#pragma once
#define IDD_TARGET          100
#define IDC_TARGET_TRACKBAR 1000
#define IDC_TARGET_CHECK    1001
