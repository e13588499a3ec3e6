/*
 * Builds the About box from its form; OK accepts it.
 */
#include "AboutDlg.h"

#include "DialogFit.h"
#include "ImageStrip.h"
#include "ui_AboutDlg.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::AboutDlg>())
{
    m_ui->setupUi(this);
    // Fixing the size first makes FitToTexts keep the fitted size fixed.
    setFixedSize(size());
    tavo::FitToTexts(this);
    m_ui->labelIcon->setPixmap(tavo::AppIcon().pixmap(32, 32));
    connect(m_ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() = default;
