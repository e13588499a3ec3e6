#pragma once
// The About box (template 100), opened from the main window's system menu.
#include <QDialog>
#include <memory>

namespace Ui { class AboutDlg; }

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

private:
    std::unique_ptr<Ui::AboutDlg> m_ui;
};
