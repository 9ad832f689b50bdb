#include "platform/InputCounts.h"

#include <algorithm>

namespace Platform {

void InputCounts::add(const InputCounts &other)
{
    keyPresses += other.keyPresses;
    mouseMoves += other.mouseMoves;
    mouseClicks += other.mouseClicks;
    lastInputMsecs = std::max(lastInputMsecs, other.lastInputMsecs);
}

} // namespace Platform
