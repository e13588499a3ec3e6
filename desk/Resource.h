#pragma once
// Resource ids of the desk: forms, controls, menus, commands and strings.

// Forms
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_TAVO_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128; // application icon

// String table
constexpr int IDS_INDICATOR_CONFERENCE = 101; // status pane 0
constexpr int IDS_INDICATOR_STATE = 102;      // status pane 1
constexpr int IDS_SOCKETS_INIT_FAILED = 103;
constexpr int IDS_INDICATOR_WEB = 104;        // status pane 2
constexpr int IDS_ABOUTBOX = 105;

// Context menus
constexpr int IDR_MENU_CONFERENCE = 130; // right click on a conference item
constexpr int IDR_MENU_TREE = 131;       // right click in the tree on no item
constexpr int IDR_MENU_PERSON = 133;     // right click on a person item
constexpr int IDR_MENU_TEA = 134;        // right click in the tea-apply list

// Image strip of the tree (14 images of 16 x 16)
constexpr int IDB_TREE_IMAGES = 143;

// Controls of the main dialog
constexpr int IDC_BUTTON_IMPORT = 1001;
constexpr int IDC_BUTTON_EXPORT = 1002;
constexpr int IDC_LIST_TEA = 1003;
constexpr int IDC_BUTTON_CARD_OP = 1006;
constexpr int IDC_BUTTON_CLEAR_TEA = 1009;
constexpr int IDC_BUTTON_UPDATE_PERSON = 1011;
constexpr int IDC_TREE = 1013;
constexpr int IDC_BUTTON_SEND_MESSAGE = 1015;
constexpr int IDC_EDIT_MESSAGE = 1016;
constexpr int IDC_BUTTON_WRITE_CARD = 1018;
constexpr int IDC_BUTTON_CLEAR_CARD = 1019;
constexpr int IDC_BUTTON_READ_CARD = 1020;
constexpr int IDC_GROUP_MESSAGE = 1022;
constexpr int IDC_STATUS_BAR = 0xE801;

// Menu commands
constexpr int ID_ADD_PERSON = 32775;
constexpr int ID_DELETE_PERSON = 32776;
constexpr int ID_MODIFY_PERSON = 32777;
constexpr int ID_ADD_CONFERENCE = 32781;
constexpr int ID_DELETE_CONFERENCE = 32782;
constexpr int ID_MODIFY_CONFERENCE = 32783;
constexpr int ID_BACKUP_DATA = 32786;
constexpr int ID_IMPORT_DATA = 32787;
constexpr int ID_HANDLE_APPLY = 32791;
constexpr int ID_CONNECT_HOST = 32793;
constexpr int ID_CLOSE_UNIT = 32798;
constexpr int ID_CHECK_UNIT = 32800;
constexpr int ID_WRITE_CARD = 32802;
constexpr int ID_SMART_WRITE_CARD = 32806;
constexpr int ID_SAVE_CARD = 32808;
constexpr int ID_CLEAR_CARD = 32810;
constexpr int ID_OPEN_UNIT = 32811;

// System menu analogue
constexpr unsigned IDM_ABOUTBOX = 0x0010;
