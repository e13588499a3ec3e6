/*
 * Builds a four-field IPv4 editor from line edits separated by dot labels, all sharing one
 * digits-only validator and filtered by the widget itself. Typing marks a field dirty; leaving it
 * by focus-out, a navigation key or a full field runs CommitField, which emits fieldChanged with
 * the typed value and only then holds what is left to the field's range. The dirty flags keep that
 * to one signal per edit.
 */
#include "IpAddressCtrl.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // One validator for all four fields accepts up to three digits, so 999 can be typed; the range
    // is applied only at commit.
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            layout->addWidget(dot);
        }
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(3);
        edit->setValidator(validator);
        // Focus-out and key presses of each field reach eventFilter below.
        edit->installEventFilter(this);
        layout->addWidget(edit, 1);
        m_fields[i] = edit;
        // textEdited fires for typing only, not for setText, so SetAddress and clamping never mark
        // a field dirty.
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            m_dirty[i] = true;
            if (text.size() < 3) return;
            // A full field moves on; the last one ends its edit in place, so Enter never reads it unchecked.
            if (i < 3) MoveTo(i, i + 1);
            else CommitField(i);
        });
    }
    // Focusing the control lands in the first field.
    setFocusProxy(m_fields[0]);
    setAutoFillBackground(true);
}

void CIpAddressCtrl::SetAddress(std::uint32_t a)
{
    // For example, 0xC0A8010A gives 192, 168, 1, 10.
    SetAddress(int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF), int(a & 0xFF));
}

void CIpAddressCtrl::SetAddress(int f0, int f1, int f2, int f3)
{
    const int v[4] = {f0, f1, f2, f3};
    for (int i = 0; i < 4; ++i) {
        m_fields[i]->setText(QString::number(v[i]));
        // Cleared so a later focus-out does not report the value set here; values are shown as
        // given, without the range.
        m_dirty[i] = false;
    }
}

void CIpAddressCtrl::ClearAddress()
{
    for (int i = 0; i < 4; ++i) {
        m_fields[i]->clear();
        m_dirty[i] = false;
    }
}

bool CIpAddressCtrl::IsBlank() const
{
    for (auto* f : m_fields)
        if (!f->text().isEmpty()) return false;
    return true;
}

int CIpAddressCtrl::GetAddress(int& f0, int& f1, int& f2, int& f3) const
{
    int* out[4] = {&f0, &f1, &f2, &f3};
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const QString t = m_fields[i]->text();
        *out[i] = t.isEmpty() ? 0 : t.toInt();
        if (!t.isEmpty()) ++filled;
    }
    return filled;
}

std::uint32_t CIpAddressCtrl::GetAddress() const
{
    int f[4];
    GetAddress(f[0], f[1], f[2], f[3]);
    // Each field is masked to its byte, so an uncommitted 300 reads as 44.
    return (std::uint32_t(f[0] & 0xFF) << 24) | (std::uint32_t(f[1] & 0xFF) << 16) |
           (std::uint32_t(f[2] & 0xFF) << 8) | std::uint32_t(f[3] & 0xFF);
}

void CIpAddressCtrl::SetFieldRange(int field, int low, int high)
{
    if (field < 0 || field > 3) return;
    m_low[field] = low;
    m_high[field] = high;
}

void CIpAddressCtrl::CommitField(int field)
{
    // The flag is cleared before emitting, so a commit re-entered from the listener, for instance
    // by a focus change, returns at once.
    if (!m_dirty[field]) return;
    m_dirty[field] = false;
    QLineEdit* edit = m_fields[field];
    const QString typed = edit->text();
    emit fieldChanged(field, typed.isEmpty() ? -1 : typed.toInt());
    // The listener may have rewritten the field; hold what is left to the range.
    const QString now = edit->text();
    if (now.isEmpty()) return;
    const int v = now.toInt();
    // For example, 300 with high 255 becomes 255.
    if (v < m_low[field]) edit->setText(QString::number(m_low[field]));
    else if (v > m_high[field]) edit->setText(QString::number(m_high[field]));
}

bool CIpAddressCtrl::CommitPending()
{
    // Texts are kept to report whether the listener or the range changed any field.
    QStringList before;
    for (auto* f : m_fields) before << f->text();
    for (int i = 0; i < 4; ++i) CommitField(i);
    for (int i = 0; i < 4; ++i)
        if (m_fields[i]->text() != before[i]) return true;
    return false;
}

void CIpAddressCtrl::MoveTo(int from, int field)
{
    // Committing first means the FocusOut that the focus change produces finds the field clean.
    CommitField(from);
    m_fields[field]->setFocus(Qt::OtherFocusReason);
    m_fields[field]->selectAll();
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event)
{
    int index = -1;
    for (int i = 0; i < 4; ++i)
        if (watched == m_fields[i]) index = i;
    if (index < 0) return QWidget::eventFilter(watched, event);

    if (event->type() == QEvent::FocusOut) {
        CommitField(index);
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* edit = m_fields[index];
        // With a selection neither is true, so arrows then act inside the field.
        const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
        const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
        // Period and space are always consumed; they move only from a non-empty field other than
        // the last.
        if (key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) {
            if (index < 3 && !edit->text().isEmpty()) MoveTo(index, index + 1);
            return true;
        }
        if (key->key() == Qt::Key_Right && atEnd && index < 3) {
            MoveTo(index, index + 1);
            m_fields[index + 1]->setCursorPosition(0);
            return true;
        }
        // Backspace at the start of a field moves back without deleting anything.
        if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Backspace) && atStart && index > 0) {
            MoveTo(index, index - 1);
            m_fields[index - 1]->deselect();
            // The cursor ends after the previous field's last digit instead of selecting it all.
            m_fields[index - 1]->end(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
