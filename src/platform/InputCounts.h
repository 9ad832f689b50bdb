#pragma once

#include <QtGlobal>

namespace Platform {

// Input that a monitor counted where the events arrived, handed over in one piece.
struct InputCounts
{
    int keyPresses = 0;
    int mouseMoves = 0;
    int mouseClicks = 0;
    // When the latest of them happened, in milliseconds since the epoch (UTC); 0 without input.
    qint64 lastInputMsecs = 0;

    bool isEmpty() const { return keyPresses == 0 && mouseMoves == 0 && mouseClicks == 0; }
    // Adds other's counts; the later of the two last-input moments stays.
    void add(const InputCounts &other);
};

} // namespace Platform
