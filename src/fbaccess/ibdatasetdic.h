#pragma once
// Module ibdatasetdic: the data dictionary as the buffered dataset sees it.
//
// A dataset owns the dictionary that the dictionary layer loads for it (TDicInterno), but the
// access layer knows nothing of that class: it holds the dictionary through this interface, which
// TDicInterno implements, and hands it back as the dictionary layer's own class.

class TDicInterno;

class TIBDataSetDic {
public:
    virtual ~TIBDataSetDic() = default;
    // The dictionary as the class that implements this interface.
    virtual TDicInterno* AsDicInterno() noexcept = 0;
    // Called when a dataset takes the dictionary: it gives up any other owner it had, so the
    // dataset is the only one that releases it.
    virtual void DetachFromOwner() noexcept = 0;
};
