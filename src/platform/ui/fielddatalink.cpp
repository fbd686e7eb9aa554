/*
 * Ties a control to one dataset field, found by name, and passes dataset events on to callbacks. A
 * new name, activation or layout change looks the field up again and announces a data change;
 * UpdateData sends a modified value back.
 */
#include "platform/ui/fielddatalink.h"

#include <QWidget>

void TFieldDataLink::SetFieldName(const QString& name) {
    if (name == fieldName_)
        return;
    fieldName_ = name;
    UpdateField();
}

bool TFieldDataLink::CanModify() const {
    return !ReadOnly() && field_ && field_->CanModify();
}

bool TFieldDataLink::Edit() {
    if (CanModify())
        TDataLink::Edit();
    return Editing();
}

void TFieldDataLink::Reset() {
    RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
    UpdateField();
    if (OnActiveChange)
        OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange)
        OnEditingChange();
}

void TFieldDataLink::FocusControl(TField*& field) {
    if (!field || field != field_.data())
        return;
    if (auto* w = qobject_cast<QWidget*>(control_.data()); w && w->isEnabled()) {
        // Clearing the caller's pointer marks the request as taken; a disabled control leaves it
        // set.
        field = nullptr;
        w->setFocus();
    }
}

void TFieldDataLink::LayoutChanged() {
    UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
    // Null stands for the whole record and passes.
    if (field && field != field_.data())
        return;
    if (OnDataChange)
        OnDataChange();
    // Cleared after the callback, so a mark set while the control refreshes does not survive.
    modified_ = false;
}

void TFieldDataLink::UpdateData() {
    if (!modified_)
        return;
    if (field_ && OnUpdateData)
        OnUpdateData();
    modified_ = false;
}

void TFieldDataLink::UpdateField() {
    TField* found = nullptr;
    if (Active() && !fieldName_.isEmpty())
        found = DataSet()->FindField(fieldName_);
    field_ = found;
    RecordChanged(nullptr);
}
