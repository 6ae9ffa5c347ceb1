#pragma once
// Resource and control identifiers shared by orvalix.rc and the dialog code.
// Plain #defines only: the resource compiler reads this file too.

#define IDD_ABOUT 101
#define IDD_CONFIGURE 102

#define IDC_HOME_PAGE 1000
#define IDC_EMAIL_AUTHOR 1001
#define IDC_YUY2_METHOD 1002
#define IDC_RGB_METHOD 1003
#define IDC_RGB_OUTPUT 1004
#define IDC_SWAP_FIELDS 1005
#define IDC_LOG 1006
#define IDC_ENABLE_RGBA 1007
#define IDC_FIELD_THRESHOLD 1008
#define IDC_THREADS 1009
#define IDC_FIELD_THRESHOLD_LABEL 1013
#define IDC_FULL_SIZE_BUFFER 1014
#define IDC_IGNORE_IFLAG 1015
#define IDC_MULTI_MODE 1016
#define IDC_THREADS_LABEL 1017
#define IDC_NOISY_SOURCE 1018

// Tooltip texts in the string table.
#define IDS_TIP_YUY2_METHOD 1
#define IDS_TIP_RGB_METHOD 2
#define IDS_TIP_FIELD_THRESHOLD 3
#define IDS_TIP_RGB_OUTPUT 4
#define IDS_TIP_ENABLE_RGBA 5
#define IDS_TIP_SWAP_FIELDS 6
#define IDS_TIP_LOG 7
#define IDS_TIP_FULL_SIZE_BUFFER 8
#define IDS_TIP_IGNORE_IFLAG 9
#define IDS_TIP_MULTI_MODE 10
#define IDS_TIP_THREADS 11
#define IDS_TIP_NOISY_SOURCE 12

// Items of the configuration dialog's drop-down lists.
#define IDS_ITEM_YUY2_LEFT 100
#define IDS_ITEM_YUY2_GRADIENT 101
#define IDS_ITEM_YUY2_MEDIAN 102
#define IDS_ITEM_RGB_LEFT_PLAIN 103
#define IDS_ITEM_RGB_LEFT 104
#define IDS_ITEM_RGB_GRADIENT 105
#define IDS_ITEM_RGB_TO_YUY2 106
#define IDS_ITEM_THREADS_AUTO 107
