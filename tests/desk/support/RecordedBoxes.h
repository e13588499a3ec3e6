#pragma once
// Installs a message box implementation that records every box and answers it
// with the next queued answer (OK when none is queued).
#include "MsgBox.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

struct RecordedBoxes {
    struct Box {
        QString text;
        QString caption;
        unsigned type;
        void* owner;
    };
    std::vector<Box> boxes;
    std::deque<int> answers;
    tavo::MsgBoxImpl previous;

    RecordedBoxes()
    {
        previous = tavo::SetMsgBoxImpl([this](void* owner, const QString& text, const QString& caption, unsigned type) {
            boxes.push_back({text, caption, type, owner});
            if (answers.empty()) return int(tavo::IDOK);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~RecordedBoxes() { tavo::SetMsgBoxImpl(previous); }

    QStringList Texts() const
    {
        QStringList out;
        for (const Box& b : boxes) out << b.text;
        return out;
    }
    void Clear() { boxes.clear(); }
};
