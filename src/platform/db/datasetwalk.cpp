/*
 * Loads rows in blocks and lends each shown row to a callback, counting as it goes.
 */
#include "platform/db/datasetwalk.h"

#include "platform/db/dataset.h"

namespace {

// Rows fetched at a time: enough to keep the cursor's calls few.
constexpr int kBloque = 256;

} // namespace

int VisitRows(TDataSet& dataSet, const std::function<void()>& visit,
              const std::function<bool(int)>& progress) {
    dataSet.CheckActive();
    dataSet.CheckBrowseMode();
    while (dataSet.HasEarlierRows() && dataSet.FetchEarlierRows(kBloque) > 0) {
    }
    int visited = 0;
    for (int row = 0;; ++row) {
        // More rows are fetched when the index passes those held, and a fetch of none ends the
        // walk; hidden rows are skipped uncounted.
        if (row >= dataSet.FetchedRows() && dataSet.FetchRows(kBloque) == 0)
            break;
        if (!dataSet.RowShown(row))
            continue;
        {
            const TDataSet::TRowRead read(dataSet, row);
            visit();
        }
        ++visited;
        if (progress && !progress(visited))
            break;
    }
    return visited;
}
