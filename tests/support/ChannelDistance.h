#pragma once

#include <QColor>

#include <algorithm>

namespace TestSupport {

// How far two colours lie apart: the largest difference of one channel, which a tolerance of a
// few steps (antialiasing, rounding of blends) can be stated in.
inline int channelDistance(const QColor &a, const QColor &b)
{
    return std::max(
            { qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue()) });
}

} // namespace TestSupport
