// Computations of the lad family, called from the export table.
#pragma once

namespace tavkit::lad {}  // namespace tavkit::lad
