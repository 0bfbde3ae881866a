// Computations of the truncated family, called from the export table.
#pragma once

namespace tavkit::truncated {}  // namespace tavkit::truncated
