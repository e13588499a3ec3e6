#pragma once
// What one person download or one short message sends, taken on the UI thread
// when it starts, so nothing the operator does meanwhile (another conference,
// other check boxes, a new text, a deletion) changes or breaks it.
#include "Conference.h"

#include <QString>
#include <vector>

struct CPersonDownload {
    ConferencePtr conference;
    std::vector<CPerson> persons; // the chosen persons, in vector order
};

struct CMessageSend {
    ConferencePtr conference;
    QString text;
    bool toAll = false;     // one send to every unit
    std::vector<int> units; // else these unit ids, in vector order
};
