#pragma once

#include <algorithm>

// The median of the timed runs (0 when nothing was timed): one slow run on a
// shared machine does not move it.
template <typename Container>
double median(Container values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
