#pragma once
// TFieldDataLink: the link of a data-aware control to one field of its data source's dataset.
// It finds the field by name whenever the dataset opens or its fields change, knows whether the
// control holds an edit not yet written to the field (Modified), puts the record into edit state
// when the field may be changed, and tells the control through single-slot events:
// OnDataChange (show the field again), OnEditingChange, OnUpdateData (write the pending edit
// into the field) and OnActiveChange (the dataset opened or closed).

#include "platform/db/datasource.h"

#include <QPointer>
#include <QString>
#include <functional>

class TFieldDataLink : public TDataLink {
public:
    using TNotify = std::function<void()>;

    TFieldDataLink() = default;

    QObject* Control() const { return control_.data(); }
    void SetControl(QObject* control) { control_ = control; }
    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    // The bound field while the link is active; null otherwise.
    TField* Field() const { return field_.data(); }

    // Editing state of a link that may change its field.
    bool Editing() const { return TDataLink::Editing() && CanModify(); }
    // Not read-only, with a field that may be changed now.
    bool CanModify() const;
    // Puts the record into edit state when the field may be changed; true when editing after.
    bool Edit();
    // The control holds text that is not in the field yet.
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    // Drops the control's pending edit and shows the field again.
    void Reset();

    TNotify OnDataChange;
    TNotify OnEditingChange;
    TNotify OnUpdateData;
    TNotify OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void FocusControl(TField*& field) override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

private:
    void UpdateField();

    QPointer<QObject> control_;
    QString fieldName_;
    QPointer<TField> field_;
    bool modified_ = false;
};
