#pragma once

#include <termios.h>

#include "Device.h"

namespace morvenal::link {

// Sets tio to the line's settings, raw and with no flow control, as the
// device speaks (19200 8N1 by default): in canonical mode 0x04 would be
// end-of-file and a codegram would vanish, and flow control would take
// codegram bytes for its own.  Leaves the rest of tio alone; false when
// termios has no such speed.  Both ends of a line use it: a port Morvenal
// opens, and the pseudo-terminal the simulator plays the device on.
bool MakeRawLine(termios& tio, const LineSettings& line = {});

}  // namespace morvenal::link
