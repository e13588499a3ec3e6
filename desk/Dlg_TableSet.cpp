/*
 * Edits one conference: the caller fills the public fields, directly or through
 * LoadFromConference, and may set m_pConferences before DoModal; the first showEvent copies them
 * into the controls. OnBnClickedOk checks the name and address, writes the choices back into the
 * same fields and accepts, or shows a tip and stays open. The radio handlers keep each set of
 * choices to one checked button, and OnIpFieldChanged corrects a typed first or second address
 * field at once.
 */
#include "Dlg_TableSet.h"

#include "DialogFit.h"
#include "DialogFrame.h"
#include "ImageStrip.h"
#include "IpAddressCtrl.h"
#include "MsgBox.h"
#include "ui_Dlg_TableSet.h"

#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>

namespace {
const QString kTips = QStringLiteral("Tips");
constexpr int kMaxNameChars = 50; // what the operator may type

// Every check and correction reports through an OK-only message box captioned Tips.
void Tip(QWidget* owner, const QString& text)
{
    tavo::TavoMessageBox(text, kTips, tavo::MB_OK, owner);
}

// Dotted IPv4 text as four fields; false for anything else.
bool ParseDotted(const QString& text, int f[4])
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int v = parts[i].toInt(&ok, 10);
        if (!ok || v < 0 || v > 255 || parts[i].isEmpty()) return false;
        f[i] = v;
    }
    return true;
}
} // namespace

CDlg_TableSet::CDlg_TableSet(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::Dlg_TableSet>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("CDlg_TableSet"));
    tavo::SetDialogFrame(this);
    setFixedSize(size());
    setWindowIcon(tavo::AppIcon()); // icon 128
    tavo::FitToTexts(this);
    m_editName = ui->editName;
    m_ipAddress = ui->ipAddress;
    connect(ui->okButton, &QPushButton::clicked, this, &CDlg_TableSet::OnBnClickedOk);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->radioOpen, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedOpen);
    connect(ui->radioClose, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedClose);
    connect(ui->radioMatrix, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedMatrix);
    connect(ui->radioCharacter, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedCharacter);
    connect(ui->radioLeft, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedLeft);
    connect(ui->radioFlicker, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedFlicker);
    connect(ui->radioRight, &QRadioButton::clicked, this, &CDlg_TableSet::OnBnClickedRight);
    connect(ui->ipAddress, &CIpAddressCtrl::fieldChanged, this, &CDlg_TableSet::OnIpFieldChanged);
}

CDlg_TableSet::~CDlg_TableSet() = default;

int CDlg_TableSet::LoadFromConference(const CConference* c)
{
    // A null conference leaves every field as it was.
    if (!c) return 0;
    m_strName = c->m_strName;
    m_strAddress = c->m_strAddress;
    m_nDisplayOption = c->m_nDisplayOption;
    m_nTeaOption = c->m_nTeaOption;
    m_nMoveEffect = c->m_nMoveEffect;
    m_nDownloadWay = c->m_nDownloadWay;
    return 1;
}

int CDlg_TableSet::DoModal()
{
    return exec() == QDialog::Accepted ? tavo::IDOK : tavo::IDCANCEL;
}

void CDlg_TableSet::showEvent(QShowEvent* event)
{
    // Only the first show loads the fields, so values set after construction are in place, and a
    // later show keeps what the operator changed.
    if (!m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CDlg_TableSet::OnInitDialog()
{
    // m_strLoadedName keeps the starting name for OnBnClickedOk's duplicate check; a stored name
    // of 60 characters allows 60 typed ones, one of 10 allows 50.
    m_strLoadedName = m_strName;
    // The limit is for typing: a longer name from the store shows whole, and
    // typing never makes it longer than it came.
    ui->editName->setMaxLength(std::max(kMaxNameChars, int(m_strName.size())));
    ui->editName->setText(m_strName);

    // An address text that is no dotted IPv4 address leaves the control blank.
    int f[4];
    if (ParseDotted(m_strAddress, f)) ui->ipAddress->SetAddress(f[0], f[1], f[2], f[3]);
    else ui->ipAddress->ClearAddress();

    // Each stored option checks its button through the same handler a click runs; a value outside
    // the listed ones leaves that set as the form has it.
    if (m_nTeaOption == 0) OnBnClickedClose();
    else if (m_nTeaOption == 1) OnBnClickedOpen();
    if (m_nMoveEffect == 0) OnBnClickedLeft();
    else if (m_nMoveEffect == 1) OnBnClickedFlicker();
    else if (m_nMoveEffect == 2) OnBnClickedRight();
    if (m_nDownloadWay == 0) OnBnClickedMatrix();
    else if (m_nDownloadWay == 1) OnBnClickedCharacter();

    // An index outside 0..2 selects nothing, and OnBnClickedOk then stores -1.
    ui->comboDisplay->setCurrentIndex(m_nDisplayOption >= 0 && m_nDisplayOption <= 2 ? m_nDisplayOption : -1);
    // Limits the first address field to 0..223, the same ceiling OnIpFieldChanged enforces.
    ui->ipAddress->SetFieldRange(0, 0, 223);
    ui->editName->setFocus();
}

void CDlg_TableSet::OnBnClickedOk()
{
    // Enter can come while a field is still being typed in: its corrections
    // run first, and a corrected address is shown before anything is taken.
    if (ui->ipAddress->CommitPending()) return;
    // The previous name is kept so a refused name can be put back; the display choice is stored
    // even when a later check fails.
    const QString copy = m_strName;
    m_nDisplayOption = ui->comboDisplay->currentIndex();
    m_strName = ui->editName->text();

    if (m_strName.isEmpty()) {
        Tip(this, QStringLiteral("The name of Conference can not empty!"));
        m_strName = copy;
        return;
    }
    // The name the dialog started with is the conference's own: no check for it.
    if (m_strName != copy && m_strName != m_strLoadedName && m_pConferences) {
        for (const ConferencePtr& c : *m_pConferences) {
            if (c && c->m_strName == m_strName) {
                Tip(this, QStringLiteral("The name of Conference repeat!"));
                m_strName = copy;
                return;
            }
        }
    }

    const bool blank = ui->ipAddress->IsBlank();
    if (!blank) {
        int a, b, c, d;
        ui->ipAddress->GetAddress(a, b, c, d);
        m_strAddress = QString::asprintf("%d.%d.%d.%d", a, b, c, d);
    }
    if (m_strAddress == QLatin1String("0.0.0.0")) {
        Tip(this, QStringLiteral("Please input the correct IP address!"));
        return;
    }
    if (blank) {
        Tip(this, QStringLiteral("Please input IP address!"));
        return;
    }

    // The checked buttons become option numbers; a set with nothing checked keeps its loaded
    // value, except the tea option, which is 0 only when Close is checked.
    if (ui->radioLeft->isChecked()) m_nMoveEffect = 0;
    else if (ui->radioFlicker->isChecked()) m_nMoveEffect = 1;
    else if (ui->radioRight->isChecked()) m_nMoveEffect = 2;
    if (ui->radioMatrix->isChecked()) m_nDownloadWay = 0;
    else if (ui->radioCharacter->isChecked()) m_nDownloadWay = 1;
    m_nTeaOption = ui->radioClose->isChecked() ? 0 : 1;
    accept();
}

void CDlg_TableSet::keyPressEvent(QKeyEvent* event)
{
    if (tavo::PressFocusedButton(this, event)) return;
    QDialog::keyPressEvent(event);
}

void CDlg_TableSet::OnBnClickedOpen()
{
    // Each handler checks its own button and clears the others of its set by hand, so OnInitDialog
    // can call it to select a stored option.
    ui->radioOpen->setChecked(true);
    ui->radioClose->setChecked(false);
}

void CDlg_TableSet::OnBnClickedClose()
{
    ui->radioClose->setChecked(true);
    ui->radioOpen->setChecked(false);
}

void CDlg_TableSet::OnBnClickedMatrix()
{
    ui->radioMatrix->setChecked(true);
    ui->radioCharacter->setChecked(false);
}

void CDlg_TableSet::OnBnClickedCharacter()
{
    ui->radioCharacter->setChecked(true);
    ui->radioMatrix->setChecked(false);
}

void CDlg_TableSet::OnBnClickedLeft()
{
    ui->radioLeft->setChecked(true);
    ui->radioFlicker->setChecked(false);
    ui->radioRight->setChecked(false);
}

void CDlg_TableSet::OnBnClickedFlicker()
{
    ui->radioFlicker->setChecked(true);
    ui->radioLeft->setChecked(false);
    ui->radioRight->setChecked(false);
}

void CDlg_TableSet::OnBnClickedRight()
{
    ui->radioRight->setChecked(true);
    ui->radioLeft->setChecked(false);
    ui->radioFlicker->setChecked(false);
}

void CDlg_TableSet::OnIpFieldChanged(int field, int value)
{
    // Reads the current fields so a correction can rewrite the whole address while keeping the
    // untouched ones.
    int f1, f2, f3, f4;
    ui->ipAddress->GetAddress(f1, f2, f3, f4);
    QString message;
    // An emptied field comes as -1: no first field is as wrong as a 0.
    if (field == 0) {
        // 0 or an emptied field becomes 1, and anything above 223 becomes 223: typing 250 leaves
        // 223 and a tip naming 250.
        if (value <= 0 || value > 223) {
            ui->ipAddress->SetAddress(value <= 0 ? 1 : 223, f2, f3, f4);
            message = QStringLiteral("%1 is a invalid project,please select a value between 1 to 223").arg(value);
        } else if (value == 127) {
            ui->ipAddress->SetAddress(1, f2, f3, f4);
            message = QStringLiteral("The head address 127 is invalid,please select the other valid value between 1 to 223");
        }
    } else if (field == 1 && value == 254 && f1 == 169) {
        ui->ipAddress->SetAddress(169, 0, f3, f4);
        message = QStringLiteral("The head address 169.254 maybe effect use of soft, please input the other IP address.");
    }
    // The operator's name and display choice stay as typed: only the address is corrected.
    if (!message.isEmpty()) Tip(this, message);
}
