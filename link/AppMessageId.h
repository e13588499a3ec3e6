#pragma once
// One numbering above WM_APP for queue command codes, the program's window
// messages and the main dialog's timer ids. A value serves exactly one kind.

constexpr unsigned WM_APP = 0x8000;

enum AppMessageId : unsigned {
    // window message sent by the card-writing wait dialog to its parent
    WM_STOP_CARD_WRITE = WM_APP + 39,    // 0x8027

    WM_TREE_CLICK = WM_APP + 102,        // 0x8066

    QC_CONNECT = WM_APP + 110,           // 0x806E
    QC_QUIT = WM_APP + 111,              // 0x806F
    WM_TEA_APPLY = WM_APP + 112,         // 0x8070
    QC_SEND_ALL_PERSONS = WM_APP + 113,  // 0x8071
    QC_TEXT_TO_ALL = WM_APP + 114,       // 0x8072
    QC_TEXT_TO_UNIT = WM_APP + 115,      // 0x8073
    QC_HANDLE_APPLY = WM_APP + 116,      // 0x8074
    // The three done messages carry wParam 1 when every frame went out, 0 when not.
    WM_PERSONS_SENT = WM_APP + 117,      // 0x8075
    QC_SEND_PERSON = WM_APP + 118,       // 0x8076
    QC_DISPLAY_OPTION = WM_APP + 122,    // 0x807A
    QC_TEA_OPTION = WM_APP + 123,        // 0x807B
    QC_CLOSE_UNIT = WM_APP + 124,        // 0x807C
    QC_DELETE_CONFERENCE = WM_APP + 125, // 0x807D
    WM_TEA_WITHDRAWN = WM_APP + 126,     // 0x807E
    QC_HEARTBEAT = WM_APP + 127,         // 0x807F
    QC_CHECK_UNITS = WM_APP + 128,       // 0x8080
    WM_UNIT_ACTIVE = WM_APP + 129,       // 0x8081
    WM_UNIT_INACTIVE = WM_APP + 130,     // 0x8082
    WM_CHECK_DONE = WM_APP + 131,        // 0x8083
    QC_SAVE_CARD = WM_APP + 132,         // 0x8084
    QC_CLEAR_CARD = WM_APP + 133,        // 0x8085
    WM_SAVE_CARD_DONE = WM_APP + 134,    // 0x8086
    WM_CLEAR_CARD_DONE = WM_APP + 135,   // 0x8087
    QC_OPEN_UNIT = WM_APP + 136,         // 0x8088
    QC_MOVE_EFFECT = WM_APP + 137,       // 0x8089
    QC_MESSAGE_BLOCK = WM_APP + 138,     // 0x808A
    QC_NAME_BLOCK = WM_APP + 139,        // 0x808B
    QC_OCCUPATION_BLOCK = WM_APP + 140,  // 0x808C
    WM_DOWNLOAD_PROGRESS = WM_APP + 141, // 0x808D

    TIMER_ONLINE_POLL = WM_APP + 200,    // 0x80C8, every 3500 ms
    TIMER_ANSWER_TIMEOUT = WM_APP + 201, // 0x80C9, 5000 ms once
};
