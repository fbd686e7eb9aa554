// A walk over every visible row of an open dataset that leaves the cursor alone.
#pragma once

#include <functional>

class TDataSet;

// Visits the visible rows of an open dataset in their order (also those before row 0 of a
// dataset opened in the middle of its rows), the fields reading each row in turn, without
// moving the cursor: no scroll events run and no data source or control is told, so a walk
// costs the rows and not what the window does at every move. A pending edit is posted first,
// as moving would. `progress`, when given, hears after each row (the fields no longer reading
// it) how many rows were visited, and answers false to stop the walk. Answers how many rows it
// visited.
int VisitRows(TDataSet& dataSet, const std::function<void()>& visit,
              const std::function<bool(int)>& progress = {});
