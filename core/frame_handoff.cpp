// The hand-off record between the main thread and the simulation thread.
#include "core/frame_handoff.h"

// The renderer settings hold the renderer cvars' defaults until the cvars
// are registered at boot.
FrameHandoff g_frame_handoff = {
    {0}, {0}, {0}, {0}, {0}, {0}, nullptr, {0, 0, 0, 1, 50, 0, nullptr},
};
