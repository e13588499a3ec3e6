/*
 * Drives the card-writing wait dialog. DoModal puts it over the owner, clears the prompt, sets the
 * button to "Cancel" and runs it modally. While it runs, SetPrompt and SetFinished change the
 * text, and SetFinished also turns the button into "OK". The button, Esc and a close request all
 * reach OnBnClickedButton. The button's label is its only state.
 */
#include "WaitDlg.h"

#include "AppMessageId.h"
#include "DialogFit.h"
#include "DialogFrame.h"
#include "ImageStrip.h"
#include "MsgBox.h"
#include "MsgBridge.h"
#include "ui_WaitDlg.h"

#include <QScreen>

CWaitDlg::CWaitDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::WaitDlg>())
{
    ui->setupUi(this);
    tavo::SetDialogFrame(this, false);
    setProperty("templateId", int(IDD));
    setFixedSize(size());
    tavo::FitToTexts(this);
    m_prompt = ui->labelPrompt;
    m_button = ui->button;
    connect(m_button, &QPushButton::clicked, this, &CWaitDlg::OnBnClickedButton);
}

CWaitDlg::~CWaitDlg() = default;

int CWaitDlg::DoModal(QWidget* owner)
{
    // A caption and a modal frame, no system menu (so no close box).
    setParent(owner, tavo::DialogFrameFlags(false));
    ui->retranslateUi(this);
    m_prompt->clear();
    m_button->setText(QStringLiteral("Cancel"));
    tavo::FitToTexts(this);
    // Every path through OnBnClickedButton ends in reject, which gives IDCANCEL.
    const int r = exec() == QDialog::Accepted ? tavo::IDOK : tavo::IDCANCEL;
    setParent(nullptr, tavo::DialogFrameFlags(false)); // owned by the main dialog's member, never by Qt
    return r;
}

bool CWaitDlg::OnInitDialog()
{
    setWindowIcon(tavo::AppIcon()); // icon 128
    const QRect area = parentWidget() ? parentWidget()->frameGeometry()
                                      : (screen() ? screen()->availableGeometry() : QRect());
    // Example: an area of 1000x800 at the origin has its centre at (499,399), and a 300x100 dialog
    // has its centre at (149,49), so the dialog moves to (350,350).
    if (area.isValid()) move(area.center() - rect().center());
    return true;
}

void CWaitDlg::showEvent(QShowEvent* event)
{
    // Runs on every show, so each DoModal centres the dialog again over its current parent.
    OnInitDialog();
    QDialog::showEvent(event);
}

void CWaitDlg::SetPrompt(const QString& text)
{
    m_prompt->setText(text);
    tavo::FitToTexts(this);
}

void CWaitDlg::SetFinished(const QString& text)
{
    m_prompt->setText(text);
    m_button->setText(QStringLiteral("OK"));
    tavo::FitToTexts(this);
}

void CWaitDlg::OnBnClickedButton()
{
    // While the label is not "OK", the batch is still running and is told to stop. After
    // SetFinished, the button only closes the dialog.
    if (m_button->text() != QStringLiteral("OK")) tavo::SendToMainWindow(WM_STOP_CARD_WRITE);
    QDialog::reject();
}

void CWaitDlg::reject()
{
    OnBnClickedButton();
}
