#pragma once
// The card-writing wait dialog: shows the batch's prompts and results; its
// button stops the batch, or after the end just closes the dialog.
#include <QDialog>
#include <memory>

namespace Ui { class WaitDlg; }
class QLabel;
class QPushButton;

class CWaitDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 139 };
    explicit CWaitDlg(QWidget* parent = nullptr);
    ~CWaitDlg() override;

    // Shows the dialog modally over owner, starting from the form's caption,
    // text and button. Returns when it has closed.
    int DoModal(QWidget* owner);

    void SetPrompt(const QString& text);
    // Sets the text, then the button to "OK".
    void SetFinished(const QString& text);

    QLabel* m_prompt = nullptr;    // text 1023
    QPushButton* m_button = nullptr; // button 1001

public slots:
    void OnBnClickedButton();

protected:
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    // Esc and a close request stop the batch like the button.
    void reject() override;

private:
    std::unique_ptr<Ui::WaitDlg> ui;
};
