// Resource ids of the program.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ORVA_DIALOG 102
#define IDR_TRAYMENU 131
#define IDD_ADDITIONAL_TARGETS 132
#define IDD_WATCHLIST 133
#define IDR_WATCHLISTMENU 135
#define IDD_SETTINGS 136

#define IDC_CHECK_TWEETDECK 1001
#define IDC_CHECK_ITUNES 1002
#define IDC_CHECK_SONGBIRD 1003
#define IDC_CHECK_GLOBAL 1004
#define IDC_LIST_WATCH 1003

// The settings window. Each count (minutes or percent) is three controls in a row: its edit,
// the up-down bound to it and the line that shows its range (edit + 1, edit + 2).
#define IDC_SETTINGS_FIREFOX 1101
#define IDC_SETTINGS_TWEETDECK 1102
#define IDC_SETTINGS_ITUNES 1103
#define IDC_SETTINGS_SONGBIRD 1104
#define IDC_SETTINGS_GLOBAL 1105
#define IDC_SETTINGS_WITHOUT_FIREFOX 1106
#define IDC_SETTINGS_IDLE 1107
#define IDC_SETTINGS_LOGGING 1108
#define IDC_SETTINGS_START_DELAY 1110
#define IDC_SETTINGS_RELEASE_DELAY 1113
#define IDC_SETTINGS_PERIODIC 1116
#define IDC_SETTINGS_FOURQUATERS 1119
#define IDC_SETTINGS_LAST_RELEASE 1125
#define IDC_SETTINGS_APPLY 1126
// The tabs, and the first control of each page (the group at its top): the page is that control
// and those after it up to the next page's first or the tab control.
#define IDC_SETTINGS_TABS 1127
#define IDC_SETTINGS_PAGE_PROGRAMS 1122
#define IDC_SETTINGS_PAGE_TIMING 1123
#define IDC_SETTINGS_PAGE_SMART 1124
// The lines below the tabs: when Tarnwell ends once the window closes, the settings' folder.
#define IDC_SETTINGS_HELD_END 1128
#define IDC_SETTINGS_FOLDER 1129
// Smart mode's group: its switch, then each value's five controls: its label (edit - 1), the
// three of a count and its line (edit + 3), then each further switch with its line (id + 1),
// all disabled while the switch is off.
#define IDC_SETTINGS_SMART 1130
#define IDC_SETTINGS_SMART_LOAD 1132
#define IDC_SETTINGS_SMART_TAKEBACK 1137
#define IDC_SETTINGS_SMART_BACKOFF 1142
#define IDC_SETTINGS_SMART_PRIORITY 1146
#define IDC_SETTINGS_PAUSE_FULLSCREEN 1148
// up to 1149: smart mode's group.
// Smart mode's lists, which hold with smart mode off too: one edit each.
#define IDC_SETTINGS_NEVER_TRIM 1150
#define IDC_SETTINGS_PAUSE_WHILE 1151
// Beside the buttons: that the greyed options are set by the administrator's policy.
#define IDC_SETTINGS_POLICY 1190

#define ID_SELECT_TARGETS 32771
#define ID_ABOUT 32772
#define ID_REMOVE_FROM_TRAY 32773
#define ID_UPDATES 32774
#define ID_ACTIVATE_LOGGING 32775
#define ID_DEACTIVATE_LOGGING 32776
#define ID_START_RECOVERY 32777
#define ID_STOP_RECOVERY 32778
#define ID_CLEAR_LIST 32779
#define ID_WATCH_LIST 32782
#define ID_PAUSE_LISTING 32783
#define ID_CONTINUE_LISTING 32784
#define ID_OPEN_SETTINGS 32785

#define TARNWELL_VERSION_NUMBERS 5, 2, 0, 2
#define TARNWELL_VERSION_TEXT "5.2b"
