#pragma once
// TfrDesigner: edits a report's template as its XML text beside a live preview of the first
// pages, re-prepared 400 ms after the last change (a faulty text shows its error and keeps the
// last good preview), with the report functions of the registered libraries listed for
// reference. Accepting keeps the edited template in the report; cancelling puts the original
// back.

#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;
class QTimer;
class TfrReport;

class TfrDesigner : public QDialog {
    Q_OBJECT
public:
    explicit TfrDesigner(TfrReport* report, QWidget* parent = nullptr);
    ~TfrDesigner() override;

    QString Text() const;
    void SetText(const QString& text);
    // Loads the text into the report and prepares it now; false (with ErrorText) on failure.
    bool Refresh();
    QString ErrorText() const;
    int PreviewPage() const;
    bool Changed() const;
    QWidget* PreviewWidget() const { return preview_; }

    void done(int r) override;

private:
    QPointer<TfrReport> report_;
    QString original_;
    QPlainTextEdit* editor_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* status_ = nullptr;
    QSpinBox* page_ = nullptr;
    QListWidget* functions_ = nullptr;
    QTimer* timer_ = nullptr;
    bool ok_ = false;
    friend class TfrDesignPreview;
};

// Opens the designer modally; true when the user accepted a changed template.
bool frDesignReport(TfrReport* report, QWidget* parent);
