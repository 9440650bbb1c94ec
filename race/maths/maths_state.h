#pragma once
// Test seam of this area: the effects generator back to seed 1, the last profile acceleration
// to 0, every file of the race library's reader closed.
void ResetRaceMathsState();
