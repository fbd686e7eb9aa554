#pragma once
// TDlgInput: the framework dialog that edits one record of its own memory table through
// data-aware edits; the open-database and company dialogs derive from it. QelInputBox builds
// such a dialog from a list of field definitions, shows it modally and returns the values.

#include "framework_ui/dialogs/dlgbase.h"
#include "platform/rtl/variant.h"

class QLabel;
class QPlainTextEdit;
class TQelDataSource;
class TQelMemoryTable;

class TDlgInput : public TDlgBase {
    Q_OBJECT
public:
    explicit TDlgInput(QObject* owner = nullptr);
    ~TDlgInput() override;

    // Opens MTCab when it has a field.
    void FormAbrirDatasets();
    // Shows PanelTop 12 pixels higher than LblMsg while it has text; hides it otherwise.
    void LblMsgResize();

    QLabel* LblMsg;
    QPlainTextEdit* MemoMsg;
    TQelDataSource* DSCab;
    TQelMemoryTable* MTCab;

protected:
    void DoAbrirDatasets() override;
};

// Asks for a few values. `campos` is a one-dimensional variant array of triples (label, initial
// value, size); the initial value's type chooses the field (integers, floats, dates, 64-bit
// integers; anything else text, a memo above 60 characters). Answers an array of the values
// entered (Null for a field left empty), or Empty when the user cancels. A malformed list raises
// before any window is made.
Variant QelInputBox(QObject* owner, const QString& caption, const QString& message,
                    const Variant& campos);
