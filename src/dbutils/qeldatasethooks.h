#pragma once
// What the database utilities use of the framework's dataset layer (src/datasets). The layer
// builds on these utilities, so they reach its classes only through the functions declared here,
// which the dataset layer defines.

class QObject;
class TIBCustomDataSet;
class TIBDataSet;
class TIBQuery;

// A new editable dictionary dataset (TQelIBDataSet) owned by `owner`.
TIBDataSet* NewQelIBDataSet(QObject* owner);
// A new read-only dictionary query (TQelIBQuery) owned by `owner`.
TIBQuery* NewQelIBQuery(QObject* owner);
// Creates the dataset's dictionary when it has none, clears it and fills it with LeeDicInt,
// filling the dataset's PKFields on the way. Answers the loader's result.
int LeeDicInterno(TIBCustomDataSet* dataSet, bool allFields);
