// Computations of the binary family, called from the export table.
#pragma once

namespace tavkit::binary {}  // namespace tavkit::binary
