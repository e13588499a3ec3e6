/*
 * One range form serves two dialogs: each subclass passes a Look with its template id, caption,
 * size, label text and tip placement in dialog units, which the base constructor converts to
 * pixels before FitToTexts. The first show fills the two four-character edits from m_nFrom and
 * m_nTo; OK reads both back as unsigned numbers, checks 1 <= from <= to <= 4000 and accepts, while
 * Esc and Alt+F4 are ignored.
 */
#include "Dlg_UnitRange.h"

#include "DialogFit.h"
#include "DialogFrame.h"
#include "ImageStrip.h"
#include "MsgBox.h"
#include "ui_Dlg_UnitRange.h"

#include <QKeyEvent>

namespace {
// Dialog units to pixels with integer division: 219 wide becomes 328, 121 high becomes 196.
int Px(int dluX) { return dluX * 3 / 2; }
int Py(int dluY) { return dluY * 13 / 8; }

// An unsigned decimal number, blanks around it allowed; false for anything else.
bool ReadUnsigned(const QString& text, unsigned& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    // isDigit also accepts non-ASCII digits; the code check keeps only 0..9, so "12a" or "-5"
    // fail.
    for (QChar ch : t)
        if (!ch.isDigit() || ch.unicode() > '9') return false;
    bool ok = false;
    const unsigned v = t.toUInt(&ok);
    // A number beyond the unsigned range fails here though every character is a digit.
    if (!ok) return false;
    out = v;
    return true;
}
} // namespace

CDlg_UnitRange::CDlg_UnitRange(const Look& look, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Dlg_UnitRange>())
{
    ui->setupUi(this);
    tavo::SetDialogFrame(this);
    setWindowTitle(QString::fromUtf8(look.caption));
    setFixedSize(Px(look.width), Py(look.height));
    setProperty("templateId", look.templateId);
    ui->labelRange->setText(QString::fromUtf8(look.rangeLabel));
    ui->labelRange->resize(Px(look.labelWidth), ui->labelRange->height());
    // The tip label's left edge is 49 dialog units, 73 pixels, in both dialogs; only its top and
    // size come from the Look.
    ui->labelTip->setGeometry(Px(49), Py(look.tipY), Px(look.tipWidth), Py(look.tipHeight));
    setWindowIcon(tavo::AppIcon()); // icon 128
    tavo::FitToTexts(this);
    m_editFrom = ui->editFrom;
    m_editTo = ui->editTo;
    connect(ui->okButton, &QPushButton::clicked, this, &CDlg_UnitRange::OnBnClickedOk);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CDlg_UnitRange::~CDlg_UnitRange() = default;

int CDlg_UnitRange::DoModal()
{
    return exec() == QDialog::Accepted ? tavo::IDOK : tavo::IDCANCEL;
}

void CDlg_UnitRange::showEvent(QShowEvent* event)
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        ui->editFrom->setMaxLength(4);
        ui->editTo->setMaxLength(4);
        ui->editFrom->setText(QString::number(m_nFrom));
        ui->editTo->setText(QString::number(m_nTo));
        ui->editFrom->setFocus();
    }
    QDialog::showEvent(event);
}

bool CDlg_UnitRange::DoDataExchange()
{
    // Stops at the first edit that holds no number; later members keep their values.
    for (auto [edit, member] : {std::pair{ui->editFrom, &m_nFrom}, std::pair{ui->editTo, &m_nTo}}) {
        // On failure the offending edit gets the focus with its text selected for retyping.
        if (!ReadUnsigned(edit->text(), *member)) {
            tavo::TavoMessageBox(QStringLiteral("Enter a positive integer."), QStringLiteral("Tavo"),
                                 tavo::MB_OK | tavo::MB_ICONWARNING, this);
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    }
    return true;
}

void CDlg_UnitRange::OnBnClickedOk()
{
    DoDataExchange();
    // Both ends must lie in 1..4000 and in order: 5 to 3 or 0 to 10 is refused with the From edit
    // focused.
    const bool valid = m_nFrom >= 1 && m_nFrom <= 4000 && m_nTo >= 1 && m_nTo <= 4000 && m_nFrom <= m_nTo;
    if (!valid) {
        tavo::TavoMessageBox(QStringLiteral("The input range of ID is incorrect，please input again!"),
                             QStringLiteral("Tips"), tavo::MB_OK, this);
        ui->editFrom->setFocus();
        return;
    }
    // The dialog closes only when both edits read as numbers.
    if (DoDataExchange()) accept();
}

void CDlg_UnitRange::keyPressEvent(QKeyEvent* event)
{
    // Esc and Alt+F4 must not end the dialog; Cancel and the close box still do.
    if (event->key() == Qt::Key_Escape ||
        (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier))) {
        event->accept();
        return;
    }
    if (tavo::PressFocusedButton(this, event)) return;
    QDialog::keyPressEvent(event);
}

// Look fields in order: template id, caption, width, height, label text, label width, tip top, tip
// width, tip height.
CDlg_UnitOpen::CDlg_UnitOpen(QWidget* parent)
    : CDlg_UnitRange({IDD, "Open unit", 219, 121, "Open unit(ID range)：", 134, 61, 146, 22}, parent)
{
    setObjectName(QStringLiteral("CDlg_UnitOpen"));
}

CDlg_SetParam::CDlg_SetParam(QWidget* parent)
    : CDlg_UnitRange({IDD, "Close unit", 222, 116, "Forbidden unit(ID range)：", 122, 60, 140, 19}, parent)
{
    setObjectName(QStringLiteral("CDlg_SetParam"));
}
