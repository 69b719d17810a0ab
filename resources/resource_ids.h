// Resource and control ids of the calibration program. Plain #defines: the resource compiler reads
// this file as well as the C++ code.
#pragma once

#define IDD_BRINDLE_DIALOG 102
#define IDB_PICTURE 139
#define IDR_MAINFRAME 140

// Output calibration group.
#define IDC_OUTPUT_LEFT 1021
#define IDC_OUTPUT_RIGHT 1022
#define IDC_START 1023
#define IDC_SAVE_OUTPUT_CAL 1024
#define IDC_PASTE_DT 1047
#define IDC_OUTPUT_STATUS_LEFT 1044
#define IDC_OUTPUT_STATUS_RIGHT 1045

// Input calibration group: levels 1025-1028 left and 1029-1032 right (ranges 10 V, 2.5 V, 625 mV,
// 156 mV), their status texts 1036-1039 and 1040-1043.
#define IDC_INPUT_LEVEL_FIRST 1025
#define IDC_INPUT_LEVEL_LAST 1032
#define IDC_MEASURE_INPUT_LEVELS 1033
#define IDC_SAVE_INPUT_CAL 1034
#define IDC_PROGRESS 1035
#define IDC_INPUT_STATUS_FIRST 1036
#define IDC_INPUT_STATUS_LAST 1043

// Right-hand column.
#define IDC_CLEAR_CAL_VALUES 1000
#define IDC_VIEW_CAL_VALUES 1001
#define IDC_LOG_CAL_VALUES 1005
#define IDC_VIEW_LOG_FILE 1006
#define IDC_SERIAL_NUMBER 1046

// DC offset group.
#define IDC_OFFSET_LEFT 1048
#define IDC_OFFSET_RIGHT 1049
#define IDC_MEASURE_OFFSET 1050
#define IDC_READ_FROM_DAQ 1051
#define IDC_SAVE_TO_DAQ 1052

#define IDC_STATIC_TEXT (-1)
